// What one Sort or Delete did to each file, kept for the program's run so that Ctrl+Z can take
// it back. It names folders by their paths and identities and holds none open, so a stick may
// be ejected meanwhile.
#pragma once

#include "runtime/files/folders/folder_identity.h"
#include "runtime/files/folders/open_folder.h"
#include "runtime/files/paths/host_path.h"
#include "runtime/files/trash/trash_can.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <deque>
#include <memory>
#include <optional>

namespace runtime {

// A file by its folder's path and identity and its name there.
struct FileAddress {
    HostPath folder;
    FolderIdentity identity;
    QByteArray name;
    QString shown;

    static FileAddress of(const FileEntry& file);
    // The file in its folder opened anew. Throws RuntimeError 76 where the folder is gone or is
    // no longer the one the command worked in.
    FileEntry reopen() const;
};

class UndoLog {
public:
    enum class Command { Sort, Delete };

    // A file put into the trash: where it lies, and its description.
    struct Trashed {
        FileAddress file;
        FileAddress info;
        struct stat status;
    };
    // One file's change. A deleted file has trashedFrom alone; a sorted file has placed, with
    // movedFrom once its source is gone, and trashedFrom if it replaced a file. Where trashed is
    // empty beside trashedFrom, the file was deleted or replaced for good, with no trash to
    // take it.
    struct Step {
        std::optional<FileAddress> placed;
        struct stat placedStatus {};  // as the command left it
        // A file renamed into place is recorded by its status before the rename, which moves its
        // change time: it is as left while its number, size and modification time are. Taking
        // it back renames it again, so even a file edited since loses nothing.
        bool renamed = false;
        std::optional<FileAddress> movedFrom;
        std::optional<FileAddress> trashedFrom;
        // Apart, since most sorts put nothing into the trash: a step a file is kept small.
        std::unique_ptr<const Trashed> trashed;
    };

    explicit UndoLog(Command command) : command_(command) {}

    Command command() const { return command_; }
    const std::deque<Step>& steps() const { return steps_; }
    bool empty() const { return steps_.empty(); }

    void deleted(const FileEntry& file, const std::optional<TrashedFile>& trashed);
    // The file the command has just put under target's name, and what had that name before:
    // in the trash, or gone where replaced is true and trashed empty. movedFrom: the source of
    // a rename, which is gone already. Returns the step's number, for sourceDeleted().
    // known: the file's status as it took the name, where the command has it; otherwise it is
    // looked up.
    std::size_t placed(const FileEntry& target, const std::optional<TrashedFile>& trashed,
                       bool replaced, const FileEntry* movedFrom = nullptr,
                       const std::optional<struct stat>& known = std::nullopt);
    // The same for a file renamed from movedFrom, whose status before the rename was status:
    // recorded without a look at the target, the one system call a file a sort of renames
    // would otherwise add.
    std::size_t renamed(const FileEntry& target, const std::optional<TrashedFile>& trashed,
                        bool replaced, const FileEntry& movedFrom, const struct stat& status);
    // A moved file's source deleted after its copy was made: the copy is all there is of it.
    void sourceDeleted(std::size_t step, const FileEntry& source);

private:
    static std::unique_ptr<const Trashed> addressOf(const TrashedFile& file);

    Command command_;
    std::deque<Step> steps_;  // grows by pieces: no moment holds two copies of it
};

}  // namespace runtime
