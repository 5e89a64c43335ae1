// The unnamed or hidden file a copy is written into, and the one step that names it.
#include "pending_copy.h"

#include "runtime_error.h"

#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace runtime {

PendingCopy::PendingCopy(const TargetFolder& folder, const HostPath& target, mode_t mode,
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

PendingCopy::~PendingCopy()
{
    if (!hiddenName_.isEmpty()) {
        static_cast<void>(::unlinkat(folder_.fd, hiddenName_.constData(), 0));
    }
}

void PendingCopy::publish()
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

// Unnamed files get their name through /proc, which a system without it lacks.
bool PendingCopy::canNameUnnamedFiles()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

QByteArray PendingCopy::randomHiddenName()
{
    return QByteArrayLiteral(".velmora-") +
           QByteArray::number(QRandomGenerator::global()->generate64(), 16);
}

UniqueFd PendingCopy::createHidden(mode_t mode)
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
bool PendingCopy::linkTo(const QByteArray& name)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_->get());
    return ::linkat(AT_FDCWD, self.constData(), folder_.fd, name.constData(), AT_SYMLINK_FOLLOW) ==
           0;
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
            throw targetFolderError(errno, target_);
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
        static_cast<void>(::unlinkat(folder_.fd, folder_.name.constData(), 0));
        throw RuntimeError::fromErrno(error, target_.shown);
    }
}

}  // namespace runtime
