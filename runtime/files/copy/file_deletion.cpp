// Each name is deleted in the listed folder, opened once and checked to be the one listed, so a
// folder swapped for a link never leads the command elsewhere.
#include "runtime/files/copy/file_deletion.h"

#include "runtime/files/copy/pending_copy.h"

#include "runtime/files/drives/drive_table.h"
#include "runtime/files/errors/runtime_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace runtime {

FileDeletion::FileDeletion(const DriveTable& drives, QString folder, FolderIdentity listed,
                           ChangeListener* listener)
    : drives_(drives), folder_(std::move(folder)), listed_(listed), listener_(listener)
{
}

void FileDeletion::remove(const QString& name)
{
    if (!opened_) {
        opened_.emplace(drives_.toHost(folder_), listed_);
        // Opened once, so rid of what killed copies left there once.
        PendingCopy::removeLeftovers(*opened_);
    }
    const FileEntry file = FileEntry::in(*opened_, folder_, name);
    std::optional<TrashedFile> trashed;
    if (TrashCan* trash = trashes_.forFolder(*opened_)) {
        trashed = trash->moveIn(file);
    }
    if (!trashed) {
        removeEntry(file);
    }
    if (listener_ != nullptr) {
        listener_->deleted(file, trashed);
    }
}

void removeEntry(const FileEntry& file)
{
    // Without AT_REMOVEDIR unlinkat removes a link itself, and refuses a folder (EISDIR).
    if (::unlinkat(file.folder.fd(), file.name.constData(), 0) != 0) {
        throw RuntimeError::fromErrno(errno, file.shown, "unlinkat");
    }
}

}  // namespace runtime
