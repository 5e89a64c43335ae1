// Opening a copy's source under its lease, and telling whether anyone wrote to it since.
#include "runtime/files/copy/open_source.h"

#include "runtime/files/errors/file_status.h"
#include "runtime/files/errors/runtime_error.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace runtime {

OpenSource openSource(const FileEntry& source)
{
    // O_NONBLOCK keeps a FIFO from waiting for a writer before it is refused below; on a regular
    // file it changes nothing.
    UniqueFd fd(::openat(source.folder.fd(), source.name.constData(),
                         O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        throw RuntimeError::fromErrno(errno, source.shown);
    }
    // Taken before the status is read, so the lease covers what the status says.
    SourceLease lease(fd.get());
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) {
        throw RuntimeError::fromErrno(errno, source.shown);
    }
    if (!S_ISREG(status.st_mode)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, source.shown);
    }
    return {std::move(fd), status, std::move(lease)};
}

void closeSource(OpenSource& source, const QString& shown)
{
    source.lease.release();
    if (const int error = source.fd.close()) {
        throw RuntimeError::fromErrno(error, shown);
    }
}

void confirmUnwritten(const OpenSource& source, const CopyEnds& ends)
{
    struct stat now;
    if (::fstat(source.fd.get(), &now) != 0) {
        throw RuntimeError::fromErrno(errno, ends.source);
    }
    const bool unwritten =
        unchanged(source.status, now) &&
        (source.lease.held() ? source.lease.intact() : sameData(ends, now.st_size));
    if (!unwritten) {
        throw RuntimeError(ErrorNumber::PathFileAccess, ends.source);
    }
}

struct stat movedEntry(const FileEntry& source)
{
    struct stat entry;
    if (::fstatat(source.folder.fd(), source.name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        throw RuntimeError::fromErrno(errno, source.shown);
    }
    if (!S_ISLNK(entry.st_mode) && !S_ISREG(entry.st_mode)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, source.shown);
    }
    return entry;
}

}  // namespace runtime
