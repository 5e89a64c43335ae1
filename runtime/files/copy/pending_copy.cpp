// The unnamed or hidden file a copy is written into, and the one step that names it.
#include "runtime/files/copy/pending_copy.h"

#include "runtime/files/copy/file_stamp.h"
#include "runtime/files/errors/file_status.h"
#include "runtime/files/errors/runtime_error.h"

#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace runtime {
namespace {

// A hidden copy's name: the prefix and 64 random bits in hexadecimal.
const QByteArray kHiddenPrefix = QByteArrayLiteral(".velmora-");
constexpr qsizetype kHiddenDigits = 16;

// Set once the kernel has refused to link a file by its descriptor alone (AT_EMPTY_PATH: older
// kernels allow it only with a capability root has and others lack): from then on every copy
// takes the path through /proc.
std::atomic<bool> emptyPathRefused{false};

// The devices whose file systems refused a rename that replaces nothing (RENAME_NOREPLACE).
std::mutex noReplaceMutex;
std::set<dev_t> noReplaceRefusals;  // under noReplaceMutex

bool noReplaceRefused(dev_t device)
{
    const std::lock_guard lock(noReplaceMutex);
    return noReplaceRefusals.contains(device);
}

void refuseNoReplace(dev_t device)
{
    const std::lock_guard lock(noReplaceMutex);
    noReplaceRefusals.insert(device);
}

QByteArray randomHiddenName()
{
    return kHiddenPrefix + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                               .rightJustified(kHiddenDigits, '0');
}

// Gives take() new hidden names until one is free: take returns false with errno set by call,
// EEXIST where the name is in use. Returns the name taken; throws RuntimeError on any other
// failure, or when a hundred random names in a row are all in use.
template <typename Take>
QByteArray takeHiddenName(const FileEntry& target, CallName call, Take take)
{
    constexpr int attempts = 100;
    for (int attempt = 1;; ++attempt) {
        QByteArray name = randomHiddenName();
        if (take(name)) {
            return name;
        }
        if (errno != EEXIST || attempt == attempts) {
            throw folderError(errno, target.shown, call);
        }
    }
}

}  // namespace

PendingCopy::PendingCopy(const FileEntry& target, mode_t mode, bool mayBeUnnamed,
                         bool namedOnDevice)
    : target_(target), namedOnDevice_(namedOnDevice)
{
    if (mayBeUnnamed && canNameUnnamedFiles()) {
        fd_.emplace(::openat(target.folder.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (fd_->valid()) {
            return;
        }
        // EOPNOTSUPP, EISDIR: a file system (or kernel) without unnamed files.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            throw folderError(errno, target.shown, "openat");
        }
    }
    createHidden(mode);
}

PendingCopy::~PendingCopy()
{
    if (!hiddenName_.isEmpty()) {
        static_cast<void>(::unlinkat(target_.folder.fd(), hiddenName_.constData(), 0));
    }
}

bool PendingCopy::publishIfFree(std::optional<struct stat>* named,
                                const DeviceAnswers* renamesKeepStatus)
{
    if (!hiddenName_.isEmpty()) {
        // A FUSE share hands the data over at the close, which is then done by the copy's own
        // thread where it names its copy; a copy flushed onto its device already stays open.
        if (closesBeforeName()) {
            close();
        }
        std::optional<struct stat> beforeRename;
        if (named != nullptr && renamesKeepStatus != nullptr) {
            const std::optional<bool> kept =
                renamesKeepStatus->known(target_.folder.identity().device);
            if (!kept || *kept) {
                beforeRename = statusBeforeRename();
            }
        }
        if (!renameIfFree() && (!noReplaceRefused() || !renameIfNothingNamed())) {
            return false;
        }
        if (named != nullptr) {
            *named = statusAsNamed(beforeRename, renamesKeepStatus);
        }
        closeOrWithdraw();
        return true;
    }
    if (!linkTo(target_.folder.fd(), target_.name)) {
        if (errno != EEXIST) {
            throw folderError(errno, target_.shown, "linkat");
        }
        return false;
    }
    if (named != nullptr) {
        // The link has moved the change time already; the close moves nothing. A copy whose
        // status cannot be had loses its name again, as one whose close fails.
        struct stat status;
        if (::fstat(fd(), &status) != 0) {
            const int error = errno;
            static_cast<void>(::unlinkat(target_.folder.fd(), target_.name.constData(), 0));
            throw RuntimeError::fromErrno(error, target_.shown, "fstat");
        }
        *named = status;
    }
    closeOrWithdraw();
    return true;
}

void PendingCopy::publishReplacing()
{
    if (!hiddenName_.isEmpty()) {
        close();
        renameOverTarget();
        return;
    }
    // Linux has no way to put an unnamed file over another in one step: the rename needs a name
    // to rename from. Nothing comes between the link and the rename, so that a kill leaves the
    // copy under its hidden name for the shortest time there is; what the close reports (the
    // data written back, on NFS or FUSE) it reports before, for a duplicate of the descriptor.
    UniqueFd duplicate(::fcntl(fd(), F_DUPFD_CLOEXEC, 0));
    if (!duplicate.valid()) {
        throw RuntimeError::fromErrno(errno, target_.shown, "fcntl");
    }
    if (const int error = duplicate.close()) {
        throw RuntimeError::fromErrno(error, target_.shown, "close");
    }
    nameHidden();
    renameOverTarget();
    // Written back already: a failure now is the descriptor's alone, and the copy is whole.
    close();
}

// A hidden copy takes a free name by a rename that replaces nothing, where the file system has
// one: the rename answers whether the name is free, with no look at it first.
bool PendingCopy::renameIfFree()
{
    if (noReplaceRefused()) {
        return false;
    }
    const dev_t device = target_.folder.identity().device;
    const int folder = target_.folder.fd();
    if (::renameat2(folder, hiddenName_.constData(), folder, target_.name.constData(),
                    RENAME_NOREPLACE) == 0) {
        hiddenName_.clear();
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    // FUSE daemons without it (exfat-fuse, sshfs) refuse it.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        refuseNoReplace(device);
        return false;
    }
    throw folderError(errno, target_.shown, "renameat2");
}

// Where the file system has no such rename (FUSE: sshfs, exfat-fuse, GVFS), a look at the name
// tells whether it is free, and the rename follows. A file another program makes under that name
// in between is replaced, as with any rename there; a look costs no more than the rename's own,
// and unlike a link and an unlink it leaves the folder's lock to the other copies meanwhile.
bool PendingCopy::renameIfNothingNamed()
{
    struct stat status;
    const int folder = target_.folder.fd();
    if (::fstatat(folder, target_.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return false;
    }
    if (errno != ENOENT) {
        throw folderError(errno, target_.shown, "fstatat");
    }
    renameOverTarget();
    return true;
}

// A hidden copy is closed by then, and a share may give it a new number with its new name: its
// status is that of the name. One that cannot be had takes the name away again.
struct stat PendingCopy::namedStatus() const
{
    struct stat status;
    const int folder = target_.folder.fd();
    if (::fstatat(folder, target_.name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        static_cast<void>(::unlinkat(folder, target_.name.constData(), 0));
        throw RuntimeError::fromErrno(error, target_.shown, "fstatat");
    }
    return status;
}

namespace {

// Whether a rename left the file's status as it was, the same file of the same size and times,
// on a file system that keeps no change time of its own but gives the modification time in its
// place (sshfs, GVFS): no rename there can move it. Where one does (ext4, ntfs-3g) or a rename
// gives the file a new number (rclone), each copy's status is looked up under its new name.
bool renameKeptStatus(const struct stat& before, const struct stat& after)
{
    return FileStamp::of(before) == FileStamp::of(after) &&
           before.st_ctim.tv_sec == before.st_mtim.tv_sec &&
           before.st_ctim.tv_nsec == before.st_mtim.tv_nsec;
}

}  // namespace

// From whichever descriptor is still open: the copy's, or the one that keeps its lock past the
// close. Nothing where there is none or its status cannot be had; the name is looked up then.
std::optional<struct stat> PendingCopy::statusBeforeRename() const
{
    const UniqueFd* open = fd_ && fd_->valid() ? &*fd_ : lock_ ? &*lock_ : nullptr;
    struct stat status;
    if (open == nullptr || ::fstat(open->get(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

// On a share each look at a name is a request to the server, as costly as the copy's other
// steps: where the device's renames keep a file's status, the status before the rename is the
// copy's as named. Whether they do is told by the first copy onto the device, looked up under its
// name as well.
struct stat PendingCopy::statusAsNamed(const std::optional<struct stat>& beforeRename,
                                       const DeviceAnswers* renamesKeepStatus) const
{
    if (!beforeRename || renamesKeepStatus == nullptr) {
        return namedStatus();
    }
    std::optional<struct stat> named;
    const bool kept = renamesKeepStatus->answer(target_.folder.identity().device, [&] {
        named = namedStatus();
        return renameKeptStatus(*beforeRename, *named);
    });
    if (named) {
        return *named;
    }
    return kept ? *beforeRename : namedStatus();
}

bool PendingCopy::noReplaceRefused() const
{
    return runtime::noReplaceRefused(target_.folder.identity().device);
}

bool PendingCopy::hiddenNameFoldsCase() const
{
    struct stat status;
    const QByteArray otherCase = hiddenName_.toUpper();
    if (::fstatat(target_.folder.fd(), otherCase.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno != ENOENT;
    }
    return true;
}

void PendingCopy::renameOverTarget()
{
    const int folder = target_.folder.fd();
    if (::renameat(folder, hiddenName_.constData(), folder, target_.name.constData()) != 0) {
        throw folderError(errno, target_.shown, "renameat");
    }
    hiddenName_.clear();
    lock_.reset();
    locked_ = false;
}

bool PendingCopy::publishExchanging(const TrashCan::Slot& slot)
{
    const int folder = target_.folder.fd();
    const int trash = slot.filesFd();
    const char* inTrash = slot.name().constData();
    // Locked before it is linked anywhere: should it come back beside the target under a hidden
    // name, no other sort takes it for a leftover.
    if (!locked_ && !lockWhileHidden()) {
        throw RuntimeError(ErrorNumber::PathFileAccess, target_.shown, Refusal::HiddenCopyTaken);
    }
    if (hiddenName_.isEmpty()) {
        if (!linkTo(trash, slot.name())) {
            throw folderError(errno, target_.shown, "linkat");
        }
    } else if (::renameat(folder, hiddenName_.constData(), trash, inTrash) != 0) {
        throw folderError(errno, target_.shown, "renameat");
    }
    hiddenName_.clear();
    keepLockPastClose();
    if (const int error = fd_->close()) {
        static_cast<void>(::unlinkat(trash, inTrash, 0));
        throw RuntimeError::fromErrno(error, target_.shown, "close");
    }
    if (::renameat2(trash, inTrash, folder, target_.name.constData(), RENAME_EXCHANGE) == 0) {
        return true;
    }
    const int error = errno;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        // Back beside the target under a hidden name, for a replace of the other kind.
        const QByteArray hidden = randomHiddenName();
        if (::renameat(trash, inTrash, folder, hidden.constData()) != 0) {
            const int renameError = errno;
            static_cast<void>(::unlinkat(trash, inTrash, 0));
            throw folderError(renameError, target_.shown, "renameat");
        }
        hiddenName_ = hidden;
        return false;
    }
    static_cast<void>(::unlinkat(trash, inTrash, 0));
    throw folderError(error, target_.shown, "renameat2");
}

namespace {

// A lock from the byte given to the end of the file and past it, of the kind given, held by the
// open file description: it conflicts with every other description's, in this process or
// another, and ends with the process.
bool lockFrom(int fd, short type, off_t start)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

bool lockWhole(int fd, short type)
{
    return lockFrom(fd, type, 0);
}

// The file systems that hold no locks, where a copy goes unguarded.
bool locksUnsupported(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
}

bool sameEntry(int folder, const QByteArray& name, int fd)
{
    struct stat named;
    struct stat opened;
    return ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &opened) == 0 && sameFile(named, opened);
}

}  // namespace

// A hidden copy being written holds a write lock; a leftover, whose copy was killed, holds none.
// The removal takes a read lock, which a copy's write lock refuses, and holds it while it
// removes the name: a copy that made its hidden file just before cannot lock it then, and
// makes another.
void PendingCopy::removeLeftovers(const OpenFolder& folder)
{
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        static_cast<void>(::close(fd));
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        struct stat status;
        if (!isHiddenName(name) ||
            ::fstatat(folder.fd(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode)) {
            continue;
        }
        const UniqueFd leftover(::openat(folder.fd(), name.constData(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // One that is gone already, being written, or cannot be removed, is no failure of this
        // copy.
        if (leftover.valid() && lockWhole(leftover.get(), F_RDLCK) &&
            sameEntry(folder.fd(), name, leftover.get())) {
            static_cast<void>(::unlinkat(folder.fd(), name.constData(), 0));
        }
    }
}

// Unnamed files get their name by descriptor where the kernel allows it, otherwise through /proc:
// only with /proc is every unnamed file sure to get one.
bool PendingCopy::canNameUnnamedFiles()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// Exactly what randomHiddenName() makes, so that no file of the user's is taken for one.
bool PendingCopy::isHiddenName(const QByteArray& name)
{
    if (name.size() != kHiddenPrefix.size() + kHiddenDigits || !name.startsWith(kHiddenPrefix)) {
        return false;
    }
    return std::all_of(name.begin() + kHiddenPrefix.size(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void PendingCopy::createHidden(mode_t mode)
{
    constexpr int attempts = 100;
    for (int attempt = 1;; ++attempt) {
        hiddenName_ = takeHiddenName(target_, "openat", [&](const QByteArray& name) {
            fd_.emplace(::openat(target_.folder.fd(), name.constData(),
                                 O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
            return fd_->valid();
        });
        // Another sort's removal of leftovers may have come between the creation and the lock:
        // it removes the name, and the copy takes another.
        if (lockWhileHidden() && stillNamedHidden()) {
            return;
        }
        locked_ = false;
        hiddenName_.clear();
        if (attempt == attempts) {
            throw RuntimeError(ErrorNumber::PathFileAccess, target_.shown, Refusal::NoHiddenName);
        }
    }
}

// Links the unnamed file under a name; false with errno set when that fails. By the descriptor
// alone where the kernel allows it: the path through /proc costs a lookup of its own each time.
bool PendingCopy::linkTo(int folder, const QByteArray& name)
{
    if (!emptyPathRefused.load(std::memory_order_relaxed)) {
        if (::linkat(fd_->get(), "", folder, name.constData(), AT_EMPTY_PATH) == 0) {
            return true;
        }
        // Refused for want of the capability (ENOENT, EPERM), or a real failure of the folder,
        // which the path through /proc meets again.
        if (errno != ENOENT && errno != EPERM) {
            return false;
        }
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_->get());
    if (::linkat(AT_FDCWD, self.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
        emptyPathRefused.store(true, std::memory_order_relaxed);
        return true;
    }
    if (errno == EEXIST) {
        // The folder is there and the name taken: the refusal above was the kernel's own.
        emptyPathRefused.store(true, std::memory_order_relaxed);
    }
    return false;
}

// False when another holds the file locked: a removal of leftovers that is about to remove it.
// A file system without locks (some network ones) leaves the copy as unguarded as before.
bool PendingCopy::lockWhileHidden()
{
    if (!lockWhole(fd_->get(), F_WRLCK)) {
        if (errno == EAGAIN || errno == EACCES) {
            return false;
        }
        if (locksUnsupported(errno)) {
            locked_ = true;
            return true;
        }
        throw RuntimeError::fromErrno(errno, target_.shown, "fcntl");
    }
    locked_ = true;
    return true;
}

void PendingCopy::closeWriter()
{
    if (hiddenName_.isEmpty()) {
        return;
    }
    // Opened before the writer is closed: GVFS opens a file for writing only while it is being
    // written, and a write lock needs a descriptor open for writing. Its hidden name is the
    // copy's own while the copy holds it locked.
    UniqueFd reopened(
        ::openat(target_.folder.fd(), hiddenName_.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!reopened.valid()) {
        throw folderError(errno, target_.shown, "openat");
    }
    passLockTo(reopened.get());
    if (const int error = fd_->close()) {
        throw RuntimeError::fromErrno(error, target_.shown, "close");
    }
    fd_.emplace(std::move(reopened));
}

// The writer lets go of all but the first byte, which the new descriptor's lock then covers the
// rest beyond: a removal of leftovers, whose read lock spans the whole file, is refused by the
// one or the other at every instant. The writer's close lets go of the first byte.
void PendingCopy::passLockTo(int fd)
{
    if (!locked_) {
        return;
    }
    if (!lockFrom(fd_->get(), F_UNLCK, 1)) {
        if (locksUnsupported(errno)) {
            return;
        }
        throw RuntimeError::fromErrno(errno, target_.shown, "fcntl");
    }
    if (!lockFrom(fd, F_WRLCK, 1)) {
        if (errno == EAGAIN || errno == EACCES) {
            throw RuntimeError(ErrorNumber::PathFileAccess, target_.shown,
                               Refusal::HiddenCopyTaken);
        }
        throw RuntimeError::fromErrno(errno, target_.shown, "fcntl");
    }
}

// Before fd_ is closed while its file may still be hidden: the lock stays with a duplicate.
void PendingCopy::keepLockPastClose()
{
    if (!locked_ || lock_ || !fd_->valid()) {
        return;
    }
    lock_.emplace(::fcntl(fd_->get(), F_DUPFD_CLOEXEC, 0));
    if (!lock_->valid()) {
        throw RuntimeError::fromErrno(errno, target_.shown, "fcntl");
    }
}

bool PendingCopy::stillNamedHidden() const
{
    return sameEntry(target_.folder.fd(), hiddenName_, fd_->get());
}

void PendingCopy::nameHidden()
{
    // Taken before the file is visible: no one else can have it yet.
    if (!lockWhileHidden()) {
        throw RuntimeError(ErrorNumber::PathFileAccess, target_.shown, Refusal::HiddenCopyTaken);
    }
    hiddenName_ = takeHiddenName(target_, "linkat", [this](const QByteArray& name) {
        return linkTo(target_.folder.fd(), name);
    });
}

void PendingCopy::close()
{
    if (!hiddenName_.isEmpty()) {
        keepLockPastClose();
    }
    if (const int error = fd_->close()) {
        throw RuntimeError::fromErrno(error, target_.shown, "close");
    }
}

// The copy has the target's name already: a failed close takes the name away again, since
// the name was free before and the data may not all be there.
void PendingCopy::closeOrWithdraw()
{
    if (const int error = fd_->close()) {
        static_cast<void>(::unlinkat(target_.folder.fd(), target_.name.constData(), 0));
        throw RuntimeError::fromErrno(error, target_.shown, "close");
    }
}

}  // namespace runtime
