// The rules of a command's copies, moves and deletes: the same file is never its own target,
// a move renames where it can, and a moved source is deleted only after the flush, and only
// while it is as it was copied.
#include "file_operations.h"

#include "data_copy.h"
#include "file_status.h"
#include "pending_copy.h"
#include "runtime_error.h"
#include "unique_fd.h"

#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace runtime {
namespace {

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

}  // namespace

// What one command holds from one file to the next: the target's folder, what to flush, the
// moves whose sources wait for the flush, and what it has put in place.
class FileOperations::Command {
public:
    void copy(const HostPath& source, const HostPath& target);
    void move(const HostPath& source, const HostPath& target);
    void remove(const HostPath& path);
    void finishMoves();
    void setWatch(CopyWatch* watch) { watch_ = watch; }

private:
    enum class Use { Copy, Move };
    struct OpenFolder {
        QByteArray path;
        UniqueFd fd;
    };
    struct FlushHandle {
        dev_t device;
        UniqueFd fd;
        QString shownTarget;
    };
    struct UnfinishedMove {
        HostPath source;
        struct stat entry;  // the source as it was copied
    };

    // The target's folder, opened once for every file going there, and the target's name.
    TargetFolder targetFolder(const HostPath& target);
    bool checkTarget(const TargetFolder& folder, const struct stat& source,
                     const HostPath& target) const;
    void copyContents(const HostPath& source, const HostPath& target, Use use);
    void keepForFlush(int fd, const HostPath& target);
    bool renameFile(const HostPath& source, const struct stat& status, const HostPath& target);

    std::optional<OpenFolder> folder_;
    std::vector<FlushHandle> flushHandles_;
    std::vector<UnfinishedMove> unfinishedMoves_;
    std::set<std::pair<dev_t, ino_t>> sorted_;  // every file this command has put in place
    CopyWatch* watch_ = nullptr;
};

TargetFolder FileOperations::Command::targetFolder(const HostPath& target)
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
bool FileOperations::Command::checkTarget(const TargetFolder& folder, const struct stat& source,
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

void FileOperations::Command::copyContents(const HostPath& source, const HostPath& target, Use use)
{
    struct stat status;
    UniqueFd in = openSource(source, status);
    const TargetFolder folder = targetFolder(target);
    const bool targetExists = checkTarget(folder, status, target);
    // Only the permission bits: set-user-ID and set-group-ID would hand the copier's rights to
    // whoever runs the copy.
    const mode_t mode = status.st_mode & 0777;
    PendingCopy copy(folder, target, mode, targetExists);
    const CopiedData data = copyData(in.get(), copy.fd(), status, source, target, watch_);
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
void FileOperations::Command::keepForFlush(int fd, const HostPath& target)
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

bool FileOperations::Command::renameFile(const HostPath& source, const struct stat& status,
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

void FileOperations::Command::copy(const HostPath& source, const HostPath& target)
{
    // No flush, as cp: the page cache reaches the disk soon enough, and the source is still there.
    copyContents(source, target, Use::Copy);
}

void FileOperations::Command::move(const HostPath& source, const HostPath& target)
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

void FileOperations::Command::finishMoves()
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

void FileOperations::Command::remove(const HostPath& path)
{
    // unlink removes a link itself, and refuses a folder (EISDIR).
    if (::unlink(path.native.constData()) != 0) {
        throw RuntimeError::fromErrno(errno, path.shown);
    }
}

FileOperations::FileOperations() : command_(std::make_unique<Command>()) {}

// Sources of moves not yet finished stay where they are: both copies are kept, none is lost.
FileOperations::~FileOperations() = default;

void FileOperations::copy(const HostPath& source, const HostPath& target)
{
    command_->copy(source, target);
}

void FileOperations::move(const HostPath& source, const HostPath& target)
{
    command_->move(source, target);
}

void FileOperations::remove(const HostPath& path)
{
    command_->remove(path);
}

void FileOperations::finishMoves()
{
    command_->finishMoves();
}

void FileOperations::setWatch(CopyWatch* watch)
{
    command_->setWatch(watch);
}

}  // namespace runtime
