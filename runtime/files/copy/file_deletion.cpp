// Each name is deleted in the listed folder, opened once and checked to be the one listed, so a
// folder swapped for a link never leads the command elsewhere.
#include "runtime/files/copy/file_deletion.h"

#include "runtime/files/drives/drive_table.h"

#include <utility>

namespace runtime {

FileDeletion::FileDeletion(const DriveTable& drives, QString folder, FolderIdentity listed)
    : drives_(drives), folder_(std::move(folder)), listed_(listed)
{
}

void FileDeletion::remove(const QString& name)
{
    if (!opened_) {
        opened_.emplace(drives_.toHost(folder_), listed_);
        operations_.copyMaker().removeLeftoversOnce(*opened_);
    }
    operations_.remove(FileEntry::in(*opened_, folder_, name));
}

}  // namespace runtime
