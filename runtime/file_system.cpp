// Maps both paths onto the host, then leaves the work to the file operations.
#include "file_system.h"

#include "drive_table.h"
#include "file_operations.h"

namespace runtime {

void FileSystem::copy(const QString& source, const QString& target) const
{
    copyFile(drives_.toHost(source), drives_.toHost(target));
}

void FileSystem::move(const QString& source, const QString& target) const
{
    moveFile(drives_.toHost(source), drives_.toHost(target));
}

void FileSystem::remove(const QString& path) const
{
    deleteFile(drives_.toHost(path));
}

}  // namespace runtime
