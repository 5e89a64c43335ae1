// What one Sort or Delete did to each file, kept for the program's run so that Ctrl+Z can take
// it back. It names folders by their paths and identities and holds none open, so a stick may
// be ejected meanwhile.
#pragma once

#include "runtime/files/copy/change_listener.h"
#include "runtime/files/copy/file_stamp.h"
#include "runtime/files/copy/recorded_names.h"
#include "runtime/files/folders/folder_identity.h"
#include "runtime/files/folders/open_folder.h"
#include "runtime/files/paths/host_path.h"
#include "runtime/files/trash/trash_can.h"

#include <QString>

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace runtime {

// A command on a large folder records tens of thousands of steps, one a file. So a step holds
// what taking it back compares, and numbers for the rest: each folder of the command (its source,
// its target, their trashes) is recorded once, and the names' bytes lie back to back. It listens
// to the command's run, a step for each change the run reports; a change's number is its step's.
class UndoLog : public ChangeListener {
public:
    enum class Command { Sort, Delete };

    // A file by the number of its folder among the command's and the number of its name.
    struct File {
        std::uint8_t folder = 0;
        RecordedNames::Number name = 0;
    };
    // A file put into the trash: where it lies, where its description lies (under the file's
    // name and ".trashinfo"), and the file as it was put there.
    struct Trashed {
        FileStamp status;
        File file;
        std::uint8_t infoFolder = 0;
    };

    // One file's change. A deleted file has trashedFrom alone; a sorted file has placed, with
    // movedFrom once its source is gone, and trashedFrom if it replaced a file. Where trashed()
    // has nothing beside trashedFrom, the file was deleted or replaced for good, with no trash
    // to take it.
    class Step {
    public:
        // The file placed, or else the one deleted.
        File file() const { return {folder_, name_}; }
        std::optional<File> placed() const;
        // As the command left the placed file.
        const FileStamp& placedStatus() const { return placedStatus_; }
        // A file renamed into place is recorded by its status before the rename, which moves
        // its change time: it is as left while its number, size and modification time are.
        // Taking it back renames it again, so even a file edited since loses nothing.
        bool renamed() const { return (flags_ & Renamed) != 0; }
        std::optional<File> movedFrom() const;
        std::optional<File> trashedFrom() const;

    private:
        friend class UndoLog;
        enum Flag : std::uint8_t { Placed = 1, Moved = 2, Renamed = 4, Replaced = 8 };

        // File's parts apart, which packs a step into 64 bytes.
        FileStamp placedStatus_;
        RecordedNames::Number name_ = 0;
        RecordedNames::Number movedName_ = 0;
        std::uint32_t trashed_ = 0;  // 1 + its number among the log's trashed files, 0 for none
        std::uint8_t folder_ = 0;
        std::uint8_t movedFolder_ = 0;
        std::uint8_t flags_ = 0;
    };

    explicit UndoLog(Command command) : command_(command) {}

    Command command() const { return command_; }
    const std::deque<Step>& steps() const { return steps_; }
    bool empty() const { return steps_.empty(); }

    // What the step put into the trash, or nullptr.
    const Trashed* trashed(const Step& step) const;
    // The command's folders as a take-back opens them anew, each once, by its number: a take-back
    // of tens of thousands of files holds a descriptor a folder, never one a file.
    using OpenedFolders = std::vector<std::optional<OpenFolder>>;
    // The file in its folder opened anew, or as opened already. Throws RuntimeError 76 where the
    // folder is gone or is no longer the one the command worked in.
    FileEntry reopen(File file, OpenedFolders& opened) const;
    FileEntry reopenDescription(const Trashed& trashed, OpenedFolders& opened) const;
    // The path the user knows the file by.
    QString shown(File file) const;

    void deleted(const FileEntry& file, const std::optional<TrashedFile>& trashed) override;
    // Where known is empty, the file's status is looked up.
    std::size_t placed(const FileEntry& target, const std::optional<TrashedFile>& trashed,
                       bool replaced, const FileEntry* movedFrom = nullptr,
                       const std::optional<struct stat>& known = std::nullopt) override;
    // Recorded without a look at the target, the one system call a file a sort of renames
    // would otherwise add.
    std::size_t renamed(const FileEntry& target, const std::optional<TrashedFile>& trashed,
                        bool replaced, const FileEntry& movedFrom,
                        const struct stat& status) override;
    void sourceDeleted(std::size_t step, const FileEntry& source) override;

private:
    struct Folder {
        HostPath path;
        FolderIdentity identity;
    };

    void noteFile(Step& step, const FileEntry& file);
    std::uint8_t folderOf(const OpenFolder& folder);
    void noteMovedFrom(Step& step, const FileEntry& source);
    void noteTrashed(Step& step, const TrashedFile& trashed);
    const OpenFolder& reopenFolder(std::uint8_t folder, OpenedFolders& opened) const;

    Command command_;
    std::vector<Folder> folders_;
    RecordedNames names_;
    std::deque<Step> steps_;  // grows by pieces: no moment holds two copies of it
    std::deque<Trashed> trashed_;
};

}  // namespace runtime
