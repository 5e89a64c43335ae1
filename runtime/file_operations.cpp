// Copy, move and delete on the host's file system: copies go through a hidden temporary file in
// the target's folder that is renamed over the target once complete.
#include "file_operations.h"

#include "runtime_error.h"
#include "unique_fd.h"

#include <QRandomGenerator>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace runtime {

namespace {

enum class Flush { No, Yes };

RuntimeError targetFolderError(int errnoValue, const HostPath& target)
{
    if (errnoValue == ENOENT || errnoValue == ENOTDIR) {
        return RuntimeError(ErrorNumber::PathNotFound, target.shown);
    }
    return RuntimeError::fromErrno(errnoValue, target.shown);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

UniqueFd openSource(const HostPath& source, struct stat& status)
{
    // O_NONBLOCK keeps a FIFO from waiting for a writer before it is refused below; on a regular
    // file it changes nothing.
    UniqueFd fd(::open(source.native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        throw RuntimeError::fromErrno(errno, source.shown);
    }
    if (::fstat(fd.get(), &status) != 0) {
        throw RuntimeError::fromErrno(errno, source.shown);
    }
    if (!S_ISREG(status.st_mode)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, source.shown);
    }
    return fd;
}

// The target's folder, held open so that every later step works on the same folder, and the
// target's name in it.
struct TargetFolder {
    UniqueFd fd;
    QByteArray name;
};

TargetFolder openTargetFolder(const HostPath& target)
{
    const qsizetype slash = target.native.lastIndexOf('/');
    const QByteArray folder = slash < 0    ? QByteArrayLiteral(".")
                              : slash == 0 ? QByteArrayLiteral("/")
                                           : target.native.left(slash);
    // O_PATH: creating a file needs write and search permission on the folder, not read.
    TargetFolder result{UniqueFd(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
                        target.native.mid(slash + 1)};
    if (!result.fd.valid()) {
        throw targetFolderError(errno, target);
    }
    if (result.name.isEmpty()) {
        throw RuntimeError(ErrorNumber::PathFileAccess, target.shown);
    }
    return result;
}

void closeFolder(TargetFolder& folder, const HostPath& target)
{
    if (const int error = folder.fd.close()) {
        throw RuntimeError::fromErrno(error, target.shown);
    }
}

// Refuses a target that is the source itself under any name (writing it would destroy the data
// being read) or a folder (which must not be replaced).
void checkTarget(const TargetFolder& folder, const struct stat& source, const HostPath& target)
{
    struct stat status;
    if (::fstatat(folder.fd.get(), folder.name.constData(), &status, 0) != 0) {
        // Nothing there yet, or a link leading nowhere, which the new file replaces.
        if (errno == ENOENT) {
            return;
        }
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    if (sameFile(status, source)) {
        throw RuntimeError(ErrorNumber::PermissionDenied, target.shown);
    }
    if (S_ISDIR(status.st_mode)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, target.shown);
    }
}

// A hidden file in the target's folder that is removed again unless it gets the target's name.
class TemporaryFile {
public:
    TemporaryFile(const TargetFolder& folder, const HostPath& target)
        : folder_(folder), target_(target), fd_(create(folder, target, name_))
    {
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Reached without the rename only while another failure is on its way to the caller; that
    // failure is the one to report, and a leftover would at least be hidden.
    ~TemporaryFile()
    {
        if (!renamed_) {
            static_cast<void>(::unlinkat(folder_.fd.get(), name_.constData(), 0));
        }
    }

    int fd() const { return fd_.get(); }

    void close()
    {
        if (const int error = fd_.close()) {
            throw RuntimeError::fromErrno(error, target_.shown);
        }
    }

    // Replaces whatever has the target's name in one step.
    void rename()
    {
        if (::renameat(folder_.fd.get(), name_.constData(), folder_.fd.get(),
                       folder_.name.constData()) != 0) {
            throw targetFolderError(errno, target_);
        }
        renamed_ = true;
    }

private:
    static UniqueFd create(const TargetFolder& folder, const HostPath& target, QByteArray& name)
    {
        constexpr int attempts = 100;
        for (int attempt = 1;; ++attempt) {
            name = QByteArrayLiteral(".velmora-") +
                   QByteArray::number(QRandomGenerator::global()->generate64(), 16);
            UniqueFd fd(::openat(folder.fd.get(), name.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (fd.valid()) {
                return fd;
            }
            if (errno != EEXIST || attempt == attempts) {
                throw targetFolderError(errno, target);
            }
        }
    }

    const TargetFolder& folder_;
    const HostPath& target_;
    QByteArray name_;
    UniqueFd fd_;
    bool renamed_ = false;
};

// Copies byte ranges from one descriptor to another at the same offsets, in the kernel while it
// can, otherwise through a buffer.
class RangeCopier {
public:
    RangeCopier(int in, int out, const HostPath& source, const HostPath& target)
        : in_(in), out_(out), source_(source), target_(target)
    {
    }

    // Copies [start, end) and returns end, or the offset where the source ended early.
    off_t copy(off_t start, off_t end)
    {
        while (start < end) {
            const off_t copied =
                inKernel_ ? copyInKernel(start, end) : copyThroughBuffer(start, end);
            if (copied == 0) {
                return start;
            }
            start += copied;
        }
        return end;
    }

private:
    static constexpr size_t bufferSize = 1 << 20;

    off_t copyInKernel(off_t start, off_t end)
    {
        for (;;) {
            off64_t inOffset = start;
            off64_t outOffset = start;
            const ssize_t copied = ::copy_file_range(in_, &inOffset, out_, &outOffset,
                                                     static_cast<size_t>(end - start), 0);
            if (copied >= 0) {
                return copied;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
                throw RuntimeError::fromErrno(errno, target_.shown);
            }
            // EXDEV, ENOSYS, EOPNOTSUPP, EINVAL: not possible between these files. Any other
            // failure does not say which file it came from; plain reads and writes either get
            // through or fail again on the file at fault.
            inKernel_ = false;
            return copyThroughBuffer(start, end);
        }
    }

    off_t copyThroughBuffer(off_t start, off_t end)
    {
        if (!buffer_) {
            buffer_ = std::make_unique_for_overwrite<char[]>(bufferSize);
        }
        const size_t wanted = static_cast<size_t>(std::min<off_t>(end - start, bufferSize));
        ssize_t got;
        do {
            got = ::pread(in_, buffer_.get(), wanted, start);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            throw RuntimeError::fromErrno(errno, source_.shown);
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t n = ::pwrite(out_, buffer_.get() + written,
                                       static_cast<size_t>(got - written), start + written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw RuntimeError::fromErrno(errno, target_.shown);
            }
            if (n == 0) {
                throw RuntimeError(ErrorNumber::DeviceIO, target_.shown);
            }
            written += n;
        }
        return got;
    }

    int in_;
    int out_;
    const HostPath& source_;
    const HostPath& target_;
    bool inKernel_ = true;
    std::unique_ptr<char[]> buffer_;
};

// Puts the source's data into the empty file out and returns the size the copy must have. Only
// the data segments are copied, so the holes of a sparse file stay holes once the copy is
// truncated to that size.
off_t copyData(int in, int out, off_t size, const HostPath& source, const HostPath& target)
{
    // Shares the source's blocks where the file system can (Btrfs, XFS); the copy is then whole.
    if (::ioctl(out, FICLONE, in) == 0) {
        return size;
    }
    // Any failure here only means no sharing: the copy below meets real faults on its own.

    RangeCopier copier(in, out, source, target);
    bool seeksHoles = true;
    for (off_t offset = 0; offset < size;) {
        off_t dataStart = offset;
        off_t dataEnd = size;
        if (seeksHoles) {
            dataStart = ::lseek(in, offset, SEEK_DATA);
            if (dataStart < 0 && errno == ENXIO) {
                break;  // only a hole up to the end
            }
            if (dataStart >= 0) {
                dataEnd = ::lseek(in, dataStart, SEEK_HOLE);
            }
            if (dataStart < 0 || dataEnd < 0) {
                if (errno != EINVAL && errno != EOPNOTSUPP) {
                    throw RuntimeError::fromErrno(errno, source.shown);
                }
                // The file system cannot tell holes: the rest is all data.
                seeksHoles = false;
                dataStart = offset;
                dataEnd = size;
            }
        }
        dataStart = std::min(dataStart, size);
        dataEnd = std::min(dataEnd, size);
        const off_t reached = copier.copy(dataStart, dataEnd);
        if (reached < dataEnd) {
            return reached;  // the source got shorter while being read
        }
        offset = dataEnd;
    }
    return size;
}

void syncFolder(const TargetFolder& folder, const HostPath& target)
{
    // The held descriptor is O_PATH, which fsync refuses.
    UniqueFd fd(::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    if (::fsync(fd.get()) != 0) {
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    if (const int error = fd.close()) {
        throw RuntimeError::fromErrno(error, target.shown);
    }
}

void copyContents(const HostPath& source, const HostPath& target, Flush flush)
{
    struct stat status;
    UniqueFd in = openSource(source, status);
    TargetFolder folder = openTargetFolder(target);
    checkTarget(folder, status, target);
    {
        TemporaryFile copy(folder, target);
        const off_t size = copyData(in.get(), copy.fd(), status.st_size, source, target);
        if (const int error = in.close()) {
            throw RuntimeError::fromErrno(error, source.shown);
        }
        if (::ftruncate(copy.fd(), size) != 0) {
            throw RuntimeError::fromErrno(errno, target.shown);
        }
        // Only the permission bits: set-user-ID and set-group-ID would hand the copier's rights
        // to whoever runs the copy. A file system without Unix permissions (a FAT stick) refuses
        // modes it cannot store with EPERM even on our own file; the copy is still whole there.
        if (::fchmod(copy.fd(), status.st_mode & 0777) != 0 && errno != EPERM &&
            errno != EOPNOTSUPP) {
            throw RuntimeError::fromErrno(errno, target.shown);
        }
        // Last, since every write above moves the modification time.
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        if (::futimens(copy.fd(), times) != 0) {
            throw RuntimeError::fromErrno(errno, target.shown);
        }
        if (flush == Flush::Yes && ::fsync(copy.fd()) != 0) {
            throw RuntimeError::fromErrno(errno, target.shown);
        }
        copy.close();
        copy.rename();
    }
    if (flush == Flush::Yes) {
        syncFolder(folder, target);
    }
    closeFolder(folder, target);
}

// Moves a regular file by renaming it; false when target is on another file system.
bool renameFile(const HostPath& source, const struct stat& status, const HostPath& target)
{
    TargetFolder folder = openTargetFolder(target);
    checkTarget(folder, status, target);
    if (::renameat(AT_FDCWD, source.native.constData(), folder.fd.get(), folder.name.constData()) !=
        0) {
        const int error = errno;
        if (error == EXDEV) {
            closeFolder(folder, target);
            return false;
        }
        struct stat now;
        if (error == ENOENT && ::lstat(source.native.constData(), &now) != 0) {
            throw RuntimeError::fromErrno(errno, source.shown);
        }
        throw targetFolderError(error, target);
    }
    closeFolder(folder, target);
    return true;
}

}  // namespace

void copyFile(const HostPath& source, const HostPath& target)
{
    // No flush, as cp: the page cache reaches the disk soon enough, and the source is still there.
    copyContents(source, target, Flush::No);
}

void moveFile(const HostPath& source, const HostPath& target)
{
    struct stat entry;
    if (::lstat(source.native.constData(), &entry) != 0) {
        throw RuntimeError::fromErrno(errno, source.shown);
    }
    // A link is never renamed: that would move the link, while the target must get the contents.
    if (!S_ISLNK(entry.st_mode)) {
        if (!S_ISREG(entry.st_mode)) {
            throw RuntimeError(ErrorNumber::PathFileAccess, source.shown);
        }
        if (renameFile(source, entry, target)) {
            return;
        }
    }
    // The source is about to go, so the copy must be on the disk first.
    copyContents(source, target, Flush::Yes);
    if (::unlink(source.native.constData()) != 0) {
        throw RuntimeError::fromErrno(errno, source.shown);
    }
}

void deleteFile(const HostPath& path)
{
    // unlink removes a link itself, and refuses a folder (EISDIR).
    if (::unlink(path.native.constData()) != 0) {
        throw RuntimeError::fromErrno(errno, path.shown);
    }
}

}  // namespace runtime
