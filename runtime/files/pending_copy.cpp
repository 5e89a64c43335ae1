// The unnamed or hidden file a copy is written into, and the one step that names it.
#include "pending_copy.h"

#include "file_status.h"
#include "runtime_error.h"

#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace runtime {
namespace {

// A hidden copy's name: the prefix and 64 random bits in hexadecimal.
const QByteArray kHiddenPrefix = QByteArrayLiteral(".velmora-");
constexpr qsizetype kHiddenDigits = 16;

}  // namespace

PendingCopy::PendingCopy(const FileEntry& target, mode_t mode) : target_(target)
{
    if (canNameUnnamedFiles()) {
        fd_.emplace(::openat(target.folder.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (fd_->valid()) {
            return;
        }
        // EOPNOTSUPP, EISDIR: a file system (or kernel) without unnamed files.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            throw folderError(errno, target.shown);
        }
    }
    fd_.emplace(createHidden(mode));
}

PendingCopy::~PendingCopy()
{
    if (!hiddenName_.isEmpty()) {
        static_cast<void>(::unlinkat(target_.folder.fd(), hiddenName_.constData(), 0));
    }
}

void PendingCopy::publish()
{
    const int folder = target_.folder.fd();
    if (hiddenName_.isEmpty()) {
        if (linkTo(target_.name)) {
            closeOrWithdraw();
            return;
        }
        if (errno != EEXIST) {
            throw folderError(errno, target_.shown);
        }
        // The name is taken: the copy replaces that file by a rename, which needs a name to
        // rename from. Linux has no way to put an unnamed file over another in one step.
        nameHidden();
    }
    close();
    if (::renameat(folder, hiddenName_.constData(), folder, target_.name.constData()) != 0) {
        throw folderError(errno, target_.shown);
    }
    hiddenName_.clear();
}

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
        if (isHiddenName(name) &&
            ::fstatat(folder.fd(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode)) {
            // One that is gone already, or cannot be removed, is no failure of this copy.
            static_cast<void>(::unlinkat(folder.fd(), name.constData(), 0));
        }
    }
}

// Unnamed files get their name through /proc, which a system without it lacks.
bool PendingCopy::canNameUnnamedFiles()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

QByteArray PendingCopy::randomHiddenName()
{
    return kHiddenPrefix + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                               .rightJustified(kHiddenDigits, '0');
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

UniqueFd PendingCopy::createHidden(mode_t mode)
{
    constexpr int attempts = 100;
    for (int attempt = 1;; ++attempt) {
        hiddenName_ = randomHiddenName();
        UniqueFd fd(::openat(target_.folder.fd(), hiddenName_.constData(),
                             O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.valid()) {
            return fd;
        }
        hiddenName_.clear();
        if (errno != EEXIST || attempt == attempts) {
            throw folderError(errno, target_.shown);
        }
    }
}

// Links the unnamed file under a name; false with errno set when that fails.
bool PendingCopy::linkTo(const QByteArray& name)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_->get());
    return ::linkat(AT_FDCWD, self.constData(), target_.folder.fd(), name.constData(),
                    AT_SYMLINK_FOLLOW) == 0;
}

void PendingCopy::nameHidden()
{
    constexpr int attempts = 100;
    for (int attempt = 1;; ++attempt) {
        const QByteArray name = randomHiddenName();
        if (linkTo(name)) {
            hiddenName_ = name;
            return;
        }
        if (errno != EEXIST || attempt == attempts) {
            throw folderError(errno, target_.shown);
        }
    }
}

void PendingCopy::close()
{
    if (const int error = fd_->close()) {
        throw RuntimeError::fromErrno(error, target_.shown);
    }
}

// The copy has the target's name already: a failed close takes the name away again, since
// the name was free before and the data may not all be there.
void PendingCopy::closeOrWithdraw()
{
    if (const int error = fd_->close()) {
        static_cast<void>(::unlinkat(target_.folder.fd(), target_.name.constData(), 0));
        throw RuntimeError::fromErrno(error, target_.shown);
    }
}

}  // namespace runtime
