// Each name is joined onto the folder and mapped onto the host, then deleted as it stands.
#include "file_deletion.h"

#include "drive_table.h"

#include <utility>

namespace runtime {

FileDeletion::FileDeletion(const DriveTable& drives, QString folder)
    : drives_(drives), folder_(std::move(folder))
{
}

void FileDeletion::remove(const QString& name)
{
    operations_.remove(drives_.toHost(folder_ + name));
}

}  // namespace runtime
