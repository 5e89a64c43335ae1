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
                           const std::vector<QString>& names, ChangeListener* listener)
    : drives_(drives),
      folder_(std::move(folder)),
      listed_(listed),
      names_(names),
      listener_(listener)
{
}

void FileDeletion::open()
{
    opened_.emplace(drives_.toHost(folder_), listed_);
    // Opened once, so rid of what killed copies left there once.
    PendingCopy::removeLeftovers(*opened_);
    trash_ = trashes_.forFolder(*opened_);
    if (trash_ != nullptr) {
        slots_.emplace(*trash_, *opened_, folder_, names_);
    }
}

void FileDeletion::removeNext()
{
    if (!opened_) {
        open();
    }
    const QString& name = names_.at(next_++);
    std::optional<TrashSlotsAhead::Reserved> reserved;
    if (slots_) {
        reserved.emplace(slots_->takeNext());
    }
    const FileEntry file =
        reserved ? std::move(reserved->file) : FileEntry::in(*opened_, folder_, name);
    std::optional<TrashedFile> trashed;
    if (reserved && reserved->slot) {
        trashed = trash_->putIn(file, std::move(*reserved->slot));
        if (!trashed) {
            // A file of files/ without its description held the name.
            trashed = slots_->moveInLooking(file);
        }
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
