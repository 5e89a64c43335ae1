// Copying, moving and deleting single files for one command. A copy appears under the target's
// name only once it is complete and no other program wrote to its source meanwhile, and a move
// removes its source only once the target holds everything.
#pragma once

#include "runtime/files/folders/open_folder.h"

#include <memory>

namespace runtime {

class CopyWatch;
class UndoLog;

// The file operations of one command, on files reached through their open folders. Moves to
// another file system delete their sources together in finishMoves(), after one flush has put
// every copy on the disk. Until then source and copy are both there, so an operations object
// dropped without finishMoves() loses nothing.
class FileOperations {
public:
    FileOperations();
    ~FileOperations();
    FileOperations(const FileOperations&) = delete;
    FileOperations& operator=(const FileOperations&) = delete;

    // Creates or replaces target with the contents of source (through a symbolic link: of the
    // file it leads to), keeping the source's access and modification times and permission
    // bits. A failed copy leaves no partial file, and an existing target as it was.
    // Throws RuntimeError: 53 source missing, 75 source not a regular file, target a folder, or
    // the source written to while it was copied, 76 target's folder gone, 70 source and target
    // the same file, 61 disk full, 58 a target this command has written already, and so on.
    void copy(const FileEntry& source, const FileEntry& target);
    // Moves source to target, replacing an existing target: a rename where one will do,
    // otherwise a copy whose source finishMoves() deletes. A symbolic link as source gives
    // target the contents of the file it leads to, and then the link alone is removed. On
    // failure the source stays. Throws RuntimeError with the numbers copy uses.
    void move(const FileEntry& source, const FileEntry& target);
    // Removes the file, or a symbolic link itself (never what it leads to).
    // Throws RuntimeError: 53 missing, 75 a folder.
    void remove(const FileEntry& file);
    // Flushes the copies of the moves so far to the disk, then deletes each source that is as
    // it was copied while its copy is still in place. On a failure (76 or 75: the copy gone or
    // replaced, 75: the source written to since) the sources not yet deleted stay.
    void finishMoves();

    // From now on every copy reports its pieces to the watch, and throws CopyCancelled,
    // leaving nothing behind as a failed copy does, once the watch asks it to stop. A move
    // whose copy is abandoned keeps its source. The watch outlives the operations.
    void setWatch(CopyWatch* watch);
    // From now on every file put in place, and every file replaced (which goes into its
    // volume's trash where there is one), is recorded in the log, which outlives the operations.
    void setLog(UndoLog* log);

    enum class Transfer { Copy, Move };
    // A copy made ahead of its turn: whole in its unnamed file, not yet under the target's name.
    // Dropped unpublished, it leaves nothing behind.
    class PreparedCopy {
    public:
        struct Parts;  // known to the operations alone
        explicit PreparedCopy(std::unique_ptr<Parts> parts);
        PreparedCopy(PreparedCopy&&) noexcept;
        PreparedCopy& operator=(PreparedCopy&&) noexcept;
        ~PreparedCopy();

    private:
        friend class FileOperations;
        std::unique_ptr<Parts> parts_;
    };
    // The copy that copy(), or for a move across file systems move(), would make, checked as they
    // check it, reporting to the watch given (none: to nobody): in any thread, several at once.
    // A move prepared so is never a rename. Throws what copy() and move() throw.
    PreparedCopy prepare(const FileEntry& source, const FileEntry& target, Transfer transfer,
                         CopyWatch* watch);
    // Gives a prepared copy its target's name as copy() or move() would have, in the thread of
    // the other operations; a move's source then waits for finishMoves(). Copies published in
    // their plan's order give what the same copies and moves one after the other give.
    void publish(PreparedCopy copy);

private:
    class Command;
    std::unique_ptr<Command> command_;
};

}  // namespace runtime
