// What a command tells whoever listens of each file it changes, as it changes it: the record
// that Ctrl+Z takes back listens, and the run that makes the changes knows nothing of it.
#pragma once

#include "runtime/files/folders/open_folder.h"
#include "runtime/files/trash/trash_can.h"

#include <sys/stat.h>

#include <cstddef>
#include <optional>

namespace runtime {

class ChangeListener {
public:
    virtual ~ChangeListener() = default;

    // The file is gone from its folder: into the trash, or for good where trashed is empty.
    virtual void deleted(const FileEntry& file, const std::optional<TrashedFile>& trashed) = 0;
    // The file the command has just put under target's name, and what had that name before:
    // in the trash, or gone where replaced is true and trashed empty. movedFrom: the source of
    // a rename, which is gone already. known: the file's status as it took the name, where the
    // command has it. Returns the change's number, for sourceDeleted().
    virtual std::size_t placed(const FileEntry& target, const std::optional<TrashedFile>& trashed,
                               bool replaced, const FileEntry* movedFrom = nullptr,
                               const std::optional<struct stat>& known = std::nullopt) = 0;
    // The same for a file renamed from movedFrom, whose status before the rename was status.
    virtual std::size_t renamed(const FileEntry& target, const std::optional<TrashedFile>& trashed,
                                bool replaced, const FileEntry& movedFrom,
                                const struct stat& status) = 0;
    // A moved file's source deleted after its copy was made, the copy placed() numbered so.
    virtual void sourceDeleted(std::size_t change, const FileEntry& source) = 0;
};

}  // namespace runtime
