// Opening a copy's source under its lease, and telling whether anyone wrote to it since.
#include "runtime/files/copy/open_source.h"

#include "runtime/files/copy/trusted_source.h"
#include "runtime/files/errors/file_status.h"
#include "runtime/files/errors/runtime_error.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace runtime {
namespace {

// Whether the source still holds what its copy holds, read through a descriptor of its own: FUSE
// drops the pages it kept of a file when the file is opened anew (unless the file system asks it
// to keep them), so a change on the server is seen. Where /proc is missing, the copy's own
// descriptor has to do.
bool sameAsRead(const OpenSource& source, const CopyEnds& ends)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(source.fd.get());
    const UniqueFd again(::open(self.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status;
    if (!again.valid() || ::fstat(again.get(), &status) != 0 || !sameFile(status, source.status)) {
        return sameData(ends, source.status.st_size);
    }
    return sameData({again.get(), ends.out, ends.source, ends.target}, status.st_size);
}

}  // namespace

OpenSource openSource(const FileEntry& source, const FileSystemKinds& fileSystems)
{
    // O_NONBLOCK keeps a FIFO from waiting for a writer before it is refused below; on a regular
    // file it changes nothing.
    UniqueFd fd = openTrustedSource(source, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // Taken before the status is read, so the lease covers what the status says; given up again
    // where the status tells that it counts for nothing. Asking first would cost a second status.
    SourceLease lease(fd.get());
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) {
        throw RuntimeError::fromErrno(errno, source.shown, "fstat");
    }
    if (!S_ISREG(status.st_mode)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, source.shown, Refusal::NotARegularFile);
    }
    const FileSystemKind kind = fileSystems.of(fd.get(), status.st_dev);
    // Only a file without blocks can be the kernel's own: a file with data has blocks for it.
    if (status.st_blocks == 0 && kind.holdsKernelFiles()) {
        throw RuntimeError(ErrorNumber::PathFileAccess, source.shown, Refusal::KernelFile);
    }
    if (lease.held() && !kind.seesEveryLease() && !lease.end()) {
        throw RuntimeError::fromErrno(errno, source.shown, "fcntl");
    }
    return {std::move(fd), status, std::move(lease)};
}

void closeSource(OpenSource& source, const QString& shown)
{
    source.lease.release();
    if (const int error = source.fd.close()) {
        throw RuntimeError::fromErrno(error, shown, "close");
    }
}

void confirmUnwritten(const OpenSource& source, const CopyEnds& ends)
{
    struct stat now;
    if (::fstat(source.fd.get(), &now) != 0) {
        throw RuntimeError::fromErrno(errno, ends.source, "fstat");
    }
    const bool unwritten = unchanged(source.status, now) &&
                           (source.lease.held() ? source.lease.intact() : sameAsRead(source, ends));
    if (!unwritten) {
        throw RuntimeError(ErrorNumber::PathFileAccess, ends.source, Refusal::SourceWritten);
    }
}

struct stat movedEntry(const FileEntry& source)
{
    struct stat entry;
    if (::fstatat(source.folder.fd(), source.name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        throw RuntimeError::fromErrno(errno, source.shown, "fstatat");
    }
    if (!S_ISLNK(entry.st_mode) && !S_ISREG(entry.st_mode)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, source.shown, Refusal::NotARegularFile);
    }
    return entry;
}

}  // namespace runtime
