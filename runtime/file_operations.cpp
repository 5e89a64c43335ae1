// Copy, move and delete on the host's file system: copies go through a hidden temporary file in
// the target's folder that is renamed over the target once complete.
#include "file_operations.h"

#include "runtime_error.h"
#include "unique_fd.h"

#include <QRandomGenerator>
#include <QScopeGuard>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace runtime {

// The target's folder, as a descriptor that FileOperations keeps open, and the target's name in
// it: every step of one copy works on the same folder, whatever happens to its path meanwhile.
struct TargetFolder {
    int fd;
    QByteArray name;
};

namespace {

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

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether a file is still as it was when first looked at: the same file, not written to (its
// size and modification time) and not otherwise changed (its change time).
bool unchanged(const struct stat& before, const struct stat& now)
{
    return sameFile(before, now) && before.st_size == now.st_size &&
           sameTime(before.st_mtim, now.st_mtim) && sameTime(before.st_ctim, now.st_ctim);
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

// The folder part of a host path, and the name after it.
std::pair<QByteArray, QByteArray> splitFolder(const QByteArray& native)
{
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folder = slash < 0    ? QByteArrayLiteral(".")
                              : slash == 0 ? QByteArrayLiteral("/")
                                           : native.left(slash);
    return {folder, native.mid(slash + 1)};
}

// The process's file creation mask, which the kernel applies to every new file's mode.
mode_t creationMask()
{
    // Read once, the only way there is: by setting it, and at once back. No other thread of the
    // program creates files meanwhile.
    static const mode_t mask = [] {
        const mode_t current = ::umask(0);
        ::umask(current);
        return current;
    }();
    return mask;
}

// The copy while it is written. Where the target's name is free and the file system offers it,
// a file with no name at all (O_TMPFILE): not even a crash can leave part of a copy behind, and
// the finished copy gets its name in one step. Otherwise a hidden file in the target's folder,
// removed again unless it is renamed over the target.
class TemporaryFile {
public:
    TemporaryFile(const TargetFolder& folder, const HostPath& target, mode_t mode,
                  bool targetExists)
        : folder_(folder), target_(target)
    {
        if (!targetExists && canNameUnnamedFiles()) {
            fd_.emplace(::openat(folder.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
            if (fd_->valid()) {
                return;
            }
            // EOPNOTSUPP, EISDIR: a file system (or kernel) without unnamed files.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                throw targetFolderError(errno, target);
            }
        }
        fd_.emplace(createHidden(mode));
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Reached without publish() only while another failure is on its way to the caller; that
    // failure is the one to report, and a leftover would at least be hidden.
    ~TemporaryFile()
    {
        if (!hiddenName_.isEmpty()) {
            static_cast<void>(::unlinkat(folder_.fd, hiddenName_.constData(), 0));
        }
    }

    int fd() const { return fd_->get(); }

    // Gives the finished copy the target's name, replacing whatever has it, and closes it.
    void publish()
    {
        if (hiddenName_.isEmpty()) {
            if (linkTo(folder_.name)) {
                closeOrWithdraw();
                return;
            }
            if (errno != EEXIST) {
                throw targetFolderError(errno, target_);
            }
            // Another program took the name meanwhile: the copy replaces that file, as any other.
            nameHidden();
        }
        close();
        if (::renameat(folder_.fd, hiddenName_.constData(), folder_.fd, folder_.name.constData()) !=
            0) {
            throw targetFolderError(errno, target_);
        }
        hiddenName_.clear();
    }

private:
    // Unnamed files get their name through /proc, which a system without it lacks.
    static bool canNameUnnamedFiles()
    {
        static const bool available = ::access("/proc/self/fd", X_OK) == 0;
        return available;
    }

    static QByteArray randomHiddenName()
    {
        return QByteArrayLiteral(".velmora-") +
               QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    }

    UniqueFd createHidden(mode_t mode)
    {
        constexpr int attempts = 100;
        for (int attempt = 1;; ++attempt) {
            hiddenName_ = randomHiddenName();
            UniqueFd fd(::openat(folder_.fd, hiddenName_.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
            if (fd.valid()) {
                return fd;
            }
            hiddenName_.clear();
            if (errno != EEXIST || attempt == attempts) {
                throw targetFolderError(errno, target_);
            }
        }
    }

    // Links the unnamed file under a name; false with errno set when that fails.
    bool linkTo(const QByteArray& name)
    {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_->get());
        return ::linkat(AT_FDCWD, self.constData(), folder_.fd, name.constData(),
                        AT_SYMLINK_FOLLOW) == 0;
    }

    void nameHidden()
    {
        constexpr int attempts = 100;
        for (int attempt = 1;; ++attempt) {
            const QByteArray name = randomHiddenName();
            if (linkTo(name)) {
                hiddenName_ = name;
                return;
            }
            if (errno != EEXIST || attempt == attempts) {
                throw targetFolderError(errno, target_);
            }
        }
    }

    void close()
    {
        if (const int error = fd_->close()) {
            throw RuntimeError::fromErrno(error, target_.shown);
        }
    }

    // The copy has the target's name already: a failed close takes the name away again, since
    // the name was free before and the data may not all be there.
    void closeOrWithdraw()
    {
        if (const int error = fd_->close()) {
            static_cast<void>(::unlinkat(folder_.fd, folder_.name.constData(), 0));
            throw RuntimeError::fromErrno(error, target_.shown);
        }
    }

    const TargetFolder& folder_;
    const HostPath& target_;
    QByteArray hiddenName_;  // empty while the file has no name of its own
    std::optional<UniqueFd> fd_;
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

// How far a copy got: the size it must have, and the end of the data written into it. Where
// the two differ, the copy ends in a hole and is truncated to its size.
struct CopiedData {
    off_t size;
    off_t written;
};

// Puts the source's data into the empty file out. Only the data segments are copied, so the
// holes of a sparse file stay holes.
CopiedData copyData(int in, int out, const struct stat& status, const HostPath& source,
                    const HostPath& target)
{
    const off_t size = status.st_size;
    // Shares the source's blocks where the file system can (Btrfs, XFS); the copy is then whole.
    if (::ioctl(out, FICLONE, in) == 0) {
        return {size, size};
    }
    // Any failure here only means no sharing: the copy below meets real faults on its own.

    RangeCopier copier(in, out, source, target);
    // A file with a block for every byte has no holes to look for.
    bool seeksHoles = static_cast<off_t>(status.st_blocks) * 512 < size;
    off_t written = 0;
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
        written = copier.copy(dataStart, dataEnd);
        if (written < dataEnd) {
            // The source got shorter while it was read: a copy of part of it is no copy.
            throw RuntimeError(ErrorNumber::PathFileAccess, source.shown);
        }
        offset = dataEnd;
    }
    return {size, written};
}

}  // namespace

FileOperations::FileOperations() = default;

// Sources of moves not yet finished stay where they are: both copies are kept, none is lost.
FileOperations::~FileOperations() = default;

TargetFolder FileOperations::targetFolder(const HostPath& target)
{
    const auto [folder, name] = splitFolder(target.native);
    if (name.isEmpty()) {
        throw RuntimeError(ErrorNumber::PathFileAccess, target.shown);
    }
    if (!folder_ || folder_->path != folder) {
        // O_PATH: creating a file needs write and search permission on the folder, not read.
        UniqueFd fd(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) {
            throw targetFolderError(errno, target);
        }
        // The old descriptor is O_PATH: closing it cannot lose anything.
        folder_.reset();
        folder_.emplace(OpenFolder{folder, std::move(fd)});
    }
    return {folder_->fd.get(), name};
}

// Refuses a target that is the source itself under any name (writing it would destroy the data
// being read), a file this command has put there already (on a file system that ignores case,
// "A.txt" is the "a.txt" just sorted), or a folder (which must not be replaced). Returns
// whether the name is taken.
bool FileOperations::checkTarget(const TargetFolder& folder, const struct stat& source,
                                 const HostPath& target) const
{
    struct stat status;
    if (::fstatat(folder.fd, folder.name.constData(), &status, 0) != 0) {
        // Nothing there yet, or a link leading nowhere, which the new file replaces.
        if (errno == ENOENT) {
            return false;
        }
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    if (sameFile(status, source)) {
        throw RuntimeError(ErrorNumber::PermissionDenied, target.shown);
    }
    if (sorted_.contains({status.st_dev, status.st_ino})) {
        throw RuntimeError(ErrorNumber::FileAlreadyExists, target.shown);
    }
    if (S_ISDIR(status.st_mode)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, target.shown);
    }
    return true;
}

void FileOperations::copyContents(const HostPath& source, const HostPath& target, Use use)
{
    struct stat status;
    UniqueFd in = openSource(source, status);
    const TargetFolder folder = targetFolder(target);
    const bool targetExists = checkTarget(folder, status, target);
    // Only the permission bits: set-user-ID and set-group-ID would hand the copier's rights to
    // whoever runs the copy.
    const mode_t mode = status.st_mode & 0777;
    TemporaryFile copy(folder, target, mode, targetExists);
    const CopiedData data = copyData(in.get(), copy.fd(), status, source, target);
    // A file written to while it was read gives a copy of no version of it.
    struct stat after;
    if (::fstat(in.get(), &after) != 0) {
        throw RuntimeError::fromErrno(errno, source.shown);
    }
    if (!unchanged(status, after)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, source.shown);
    }
    if (const int error = in.close()) {
        throw RuntimeError::fromErrno(error, source.shown);
    }
    if (data.written != data.size && ::ftruncate(copy.fd(), data.size) != 0) {
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    // The file was created with the mode, less what the creation mask takes away. A file system
    // without Unix permissions (a FAT stick) refuses modes it cannot store with EPERM even on
    // our own file; the copy is still whole there.
    if ((mode & creationMask()) != 0 && ::fchmod(copy.fd(), mode) != 0 && errno != EPERM &&
        errno != EOPNOTSUPP) {
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    // Last, since every write above moves the modification time.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::futimens(copy.fd(), times) != 0) {
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    struct stat copied;
    if (::fstat(copy.fd(), &copied) != 0) {
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    if (use == Use::Move) {
        keepForFlush(copy.fd(), target);
    }
    copy.publish();
    sorted_.insert({copied.st_dev, copied.st_ino});
}

// The flush at the end goes through a copy's own descriptor: it needs no right to read the
// target's folder, and it reports a write-back failure of the copies even if another program's
// flush met it first.
void FileOperations::keepForFlush(int fd, const HostPath& target)
{
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    for (const FlushHandle& handle : flushHandles_) {
        if (handle.device == status.st_dev) {
            return;
        }
    }
    UniqueFd kept(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!kept.valid()) {
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    flushHandles_.push_back({status.st_dev, std::move(kept), target.shown});
}

bool FileOperations::renameFile(const HostPath& source, const struct stat& status,
                                const HostPath& target)
{
    const TargetFolder folder = targetFolder(target);
    // Where nothing has the target's name yet, the rename cannot meet the source itself or a
    // folder, and needs no look at the target first.
    if (::renameat2(AT_FDCWD, source.native.constData(), folder.fd, folder.name.constData(),
                    RENAME_NOREPLACE) == 0) {
        sorted_.insert({status.st_dev, status.st_ino});
        return true;
    }
    if (errno == EEXIST || errno == EINVAL || errno == ENOSYS) {
        // Something is there, or the file system cannot tell: look, then replace it.
        checkTarget(folder, status, target);
        if (::renameat(AT_FDCWD, source.native.constData(), folder.fd, folder.name.constData()) ==
            0) {
            sorted_.insert({status.st_dev, status.st_ino});
            return true;
        }
    }
    const int error = errno;
    if (error == EXDEV) {
        return false;
    }
    struct stat now;
    if (error == ENOENT && ::lstat(source.native.constData(), &now) != 0) {
        throw RuntimeError::fromErrno(errno, source.shown);
    }
    throw targetFolderError(error, target);
}

void FileOperations::copy(const HostPath& source, const HostPath& target)
{
    // No flush, as cp: the page cache reaches the disk soon enough, and the source is still there.
    copyContents(source, target, Use::Copy);
}

void FileOperations::move(const HostPath& source, const HostPath& target)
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
    copyContents(source, target, Use::Move);
    unfinishedMoves_.push_back({source, entry});
}

void FileOperations::finishMoves()
{
    // One flush of each target's file system puts every copy, and its name, on the disk; one
    // flush a file would cost a disk round trip for each.
    for (const FlushHandle& handle : flushHandles_) {
        if (::syncfs(handle.fd.get()) != 0) {
            throw RuntimeError::fromErrno(errno, handle.shownTarget);
        }
    }
    flushHandles_.clear();
    std::size_t done = 0;
    const auto forgetDone = qScopeGuard(
        [&] { unfinishedMoves_.erase(unfinishedMoves_.begin(), unfinishedMoves_.begin() + done); });
    for (; done < unfinishedMoves_.size(); ++done) {
        const UnfinishedMove& move = unfinishedMoves_[done];
        // A source saved again since it was copied is no longer what the copy holds: it stays.
        struct stat now;
        if (::lstat(move.source.native.constData(), &now) != 0) {
            if (errno == ENOENT) {
                continue;  // another program removed it already; its copy is whole
            }
            throw RuntimeError::fromErrno(errno, move.source.shown);
        }
        if (!unchanged(move.entry, now)) {
            throw RuntimeError(ErrorNumber::PathFileAccess, move.source.shown);
        }
        if (::unlink(move.source.native.constData()) != 0) {
            throw RuntimeError::fromErrno(errno, move.source.shown);
        }
    }
}

void FileOperations::remove(const HostPath& path)
{
    // unlink removes a link itself, and refuses a folder (EISDIR).
    if (::unlink(path.native.constData()) != 0) {
        throw RuntimeError::fromErrno(errno, path.shown);
    }
}

void copyFile(const HostPath& source, const HostPath& target)
{
    FileOperations().copy(source, target);
}

void moveFile(const HostPath& source, const HostPath& target)
{
    FileOperations operations;
    operations.move(source, target);
    operations.finishMoves();
}

void deleteFile(const HostPath& path)
{
    FileOperations().remove(path);
}

}  // namespace runtime
