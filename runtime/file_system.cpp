// Maps both paths onto the host, then leaves the work to the file operations.
#include "file_system.h"

#include "drive_table.h"

namespace runtime {

void FileSystem::copy(const QString& source, const QString& target)
{
    operations_.copy(drives_.toHost(source), drives_.toHost(target));
}

void FileSystem::move(const QString& source, const QString& target)
{
    operations_.move(drives_.toHost(source), drives_.toHost(target));
}

void FileSystem::remove(const QString& path)
{
    operations_.remove(drives_.toHost(path));
}

void FileSystem::finishMoves()
{
    operations_.finishMoves();
}

}  // namespace runtime
