// Copying, moving and deleting single files for one command. A copy appears under the target's
// name only once it is complete and no other program wrote to its source meanwhile, and a move
// removes its source only once the target holds everything.
#pragma once

#include "runtime/files/copy/copy_maker.h"
#include "runtime/files/copy/move_ledger.h"
#include "runtime/files/copy/name_confirmation.h"
#include "runtime/files/copy/placed_files.h"
#include "runtime/files/copy/prepared_copy.h"
#include "runtime/files/folders/open_folder.h"
#include "runtime/files/trash/volume_trashes.h"

#include <memory>

namespace runtime {

class ChangeListener;
class CopyWatch;

// The file operations of one command, on files reached through their open folders, all in the
// one thread of the command's run: they name the copies, know what the command has put in place,
// and keep the ledger of its moves. Only copyMaker() may be used from other threads. Moves to
// another file system delete their sources together in finishMoves(), after one flush has put
// every copy on the disk. Until then source and copy are both there, so an operations object
// dropped without finishMoves() loses nothing.
class FileOperations {
public:
    FileOperations();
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
    // failure the source stays. Throws RuntimeError with the numbers copy uses, and 75 where
    // another file took the source's name as it was moved (in a folder others can write to),
    // which goes back to it. checked: the source's entry as the caller looked at it already, the
    // file to be moved; otherwise the source is looked at now.
    void move(const FileEntry& source, const FileEntry& target,
              const struct stat* checked = nullptr);
    // Flushes the copies of the moves so far to the disk, then deletes each source that is as
    // it was copied while its copy is still in place. On a failure (76 or 75: the copy gone or
    // replaced, 75: the source written to since) the sources not yet deleted stay.
    void finishMoves();

    // From now on every copy reports its pieces to the watch, and throws CopyCancelled,
    // leaving nothing behind as a failed copy does, once the watch asks it to stop. A move
    // whose copy is abandoned keeps its source. The watch outlives the operations.
    void setWatch(CopyWatch* watch);
    // From now on every file put in place, and every file replaced (which goes into its
    // volume's trash where there is one), is told to the listener, which outlives the operations.
    void setListener(ChangeListener* listener);

    // Makes the copies that copy(), or for a move across file systems move(), would make, in any
    // thread, several at once; the one part of the operations other threads may use.
    const CopyMaker& copyMaker() const { return maker_; }
    // Gives a copy made by copyMaker() its target's name as copy() or move() would have; a
    // move's source then waits for finishMoves(). Copies published in their plan's order give
    // what the same copies and moves one after the other give. A copy named already as it was
    // made (CopyMaker::nameIfFree) is only recorded, in its turn. Throws what copy() throws.
    void publish(std::unique_ptr<PreparedCopy> copy);

private:
    void checkTargetInTurn(const FileEntry& target, const struct stat& source);
    bool renameFile(const FileEntry& source, const struct stat& status, const FileEntry& target);
    void confirmRenamed(const FileEntry& source, const struct stat& status,
                        const FileEntry& target);

    CopyMaker maker_;
    PlacedFiles placed_;
    NameConfirmation names_;
    MoveLedger ledger_;
    CopyWatch* watch_ = nullptr;
    VolumeTrashes trashes_;               // for the files replaced
    ChangeListener* listener_ = nullptr;  // hears what this command put in place
    FolderIdentity renameCheckedFolder_;  // the source folder last looked at for others' renames
    bool othersMayRenameThere_ = false;
};

}  // namespace runtime
