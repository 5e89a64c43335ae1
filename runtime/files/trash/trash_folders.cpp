// Making a trash's folders as the freedesktop.org trash standard asks: each a real folder (no
// link) of the user's, made private, on the volume of the files it takes, and used through the
// descriptors the checks were made on, never opened again by a path someone else may change.
#include "runtime/files/trash/trash_folders.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace runtime {
namespace {

constexpr mode_t kPrivate = 0700;
constexpr mode_t kOthersBits = 0077;

// What a trash folder must be, and the file that was to go in, which a refusal names.
struct Checks {
    dev_t device;
    const QString& file;
    QByteArray topdir;  // empty for the home trash
};

[[noreturn]] void refuse(const Checks& checks, const QByteArray& folder, const QString& why,
                         int errnoValue = 0, CallName call = {})
{
    throw trashRefusal(checks.file, folder, checks.topdir, why, errnoValue, call);
}

// The user knows a trash by where it lies on its volume (".Trash-1000"), or in the home folder.
QString shownTrash(const QByteArray& folder, const QByteArray& topdir)
{
    const QByteArray top = topdir.endsWith('/') ? topdir : topdir + '/';
    const QByteArray home = qgetenv("HOME") + '/';
    if (!topdir.isEmpty() && folder.startsWith(top)) {
        return QFile::decodeName(folder.mid(top.size()));
    }
    if (topdir.isEmpty() && home.size() > 1 && folder.startsWith(home)) {
        return QStringLiteral("~/") + QFile::decodeName(folder.mid(home.size()));
    }
    return QFile::decodeName(folder);
}

// A folder of the user's that others may read is closed to them, as a trash folder made now
// would be. A file system that keeps no modes (FAT, exFAT) leaves it as open as every folder on
// that volume, the one the file comes from included.
void makePrivate(int fd, const Checks& checks, const QByteArray& path)
{
    if (::fchmod(fd, kPrivate) != 0) {
        if (const int error = errno; error != EPERM) {
            refuse(checks, path, QStringLiteral("её не закрыть от других"), error, "fchmod");
        }
    }
}

// A subfolder of an open folder, made private where absent, opened without following a link and
// checked through that descriptor: a real folder of the user's on the volume. Invalid only where
// it is absent and the parent takes no folder of the user's, if mayBeNone; whatever else keeps
// it from being used throws.
UniqueFd ownFolder(int parent, const QByteArray& name, const QByteArray& path, const Checks& checks,
                   bool mayBeNone = false)
{
    if (::mkdirat(parent, name.constData(), kPrivate) != 0) {
        const int error = errno;
        struct stat there;
        if (error != EEXIST &&
            ::fstatat(parent, name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            if (mayBeNone && (error == EACCES || error == EPERM || error == EROFS)) {
                return UniqueFd();
            }
            refuse(checks, path, QStringLiteral("папку не создать"), error, "mkdirat");
        }
    }
    // Read access, for fchmod; O_NOFOLLOW makes a link fail with ELOOP.
    UniqueFd fd(
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        refuse(checks, path,
               error == ELOOP || error == ENOTDIR ? QStringLiteral("на её месте ссылка или файл")
                                                  : QStringLiteral("папку не открыть"),
               error, "openat");
    }
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) {
        const int error = errno;
        refuse(checks, path, QStringLiteral("папку не открыть"), error, "fstat");
    }
    if (status.st_uid != ::geteuid()) {
        refuse(checks, path, QStringLiteral("папка другого пользователя"));
    }
    if (status.st_dev != checks.device) {
        refuse(checks, path, QStringLiteral("папка на другом томе"));
    }
    if ((status.st_mode & kOthersBits) != 0) {
        makePrivate(fd.get(), checks, path);
    }
    return fd;
}

TrashFolders::Made madeIn(int trash, const QByteArray& path, const Checks& checks)
{
    const QByteArray files = path + "/files";
    const QByteArray info = path + "/info";
    UniqueFd filesFd = ownFolder(trash, QByteArrayLiteral("files"), files, checks);
    UniqueFd infoFd = ownFolder(trash, QByteArrayLiteral("info"), info, checks);
    return {OpenFolder(std::move(filesFd), HostPath{files, QFile::decodeName(files)}),
            OpenFolder(std::move(infoFd), HostPath{info, QFile::decodeName(info)})};
}

// The administrator's shared trash, made by hand: only root's real folder with the sticky bit,
// in which no user can take another's subfolder. One another user made is no trash at all.
UniqueFd administratorsTrash(int top, dev_t device)
{
    UniqueFd shared(::openat(top, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!shared.valid() || ::fstat(shared.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != 0 || (status.st_mode & S_ISVTX) == 0 || status.st_dev != device) {
        return UniqueFd();
    }
    return shared;
}

}  // namespace

RuntimeError trashRefusal(const QString& file, const QByteArray& folder, const QByteArray& topdir,
                          const QString& why, int errnoValue, CallName call)
{
    const int number =
        errnoValue != 0 ? RuntimeError::numberForErrno(errnoValue) : ErrorNumber::PermissionDenied;
    return RuntimeError(
        number, QStringLiteral("%1 (корзина %2: %3)").arg(file, shownTrash(folder, topdir), why),
        errnoValue, call);
}

TrashFolders::TrashFolders(UniqueFd top, QByteArray path, dev_t device)
    : top_(std::move(top)), path_(std::move(path)), device_(device)
{
}

TrashFolders TrashFolders::home(QByteArray dataHome, dev_t device)
{
    return TrashFolders(UniqueFd(), std::move(dataHome), device);
}

TrashFolders TrashFolders::onVolume(UniqueFd top, QByteArray topdir, dev_t device)
{
    return TrashFolders(std::move(top), std::move(topdir), device);
}

const TrashFolders::Made* TrashFolders::made(const QString& file)
{
    // A refusal is not kept: the next file tries again, as the cause may be gone by then.
    if (!tried_) {
        made_ = top_.valid() ? makeOnVolume(file) : makeHome(file);
        tried_ = true;
    }
    return made_ ? &*made_ : nullptr;
}

std::optional<TrashFolders::Made> TrashFolders::makeHome(const QString& file) const
{
    const Checks checks{device_, file, topdir()};
    if (!QDir().mkpath(QFile::decodeName(path_))) {
        refuse(checks, path_, QStringLiteral("папку не создать"));
    }
    UniqueFd data(::open(path_.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!data.valid()) {
        const int error = errno;
        refuse(checks, path_, QStringLiteral("папку не открыть"), error, "open");
    }
    const QByteArray trash = path_ + "/Trash";
    return madeIn(ownFolder(data.get(), QByteArrayLiteral("Trash"), trash, checks).get(), trash,
                  checks);
}

// A trash the administrator's shared one has no room for goes to .Trash-$uid, as the standard
// says; one that is there and cannot be used stops the command, as .Trash-$uid's would.
std::optional<TrashFolders::Made> TrashFolders::makeOnVolume(const QString& file) const
{
    const Checks checks{device_, file, topdir()};
    const QByteArray uid = QByteArray::number(::geteuid());
    const QByteArray prefix = path_.endsWith('/') ? path_ : path_ + '/';
    if (const UniqueFd shared = administratorsTrash(top_.get(), device_); shared.valid()) {
        const QByteArray path = prefix + ".Trash/" + uid;
        if (const UniqueFd own = ownFolder(shared.get(), uid, path, checks, true); own.valid()) {
            return madeIn(own.get(), path, checks);
        }
    }
    const QByteArray name = ".Trash-" + uid;
    const UniqueFd own = ownFolder(top_.get(), name, prefix + name, checks, true);
    if (!own.valid()) {
        return std::nullopt;
    }
    return madeIn(own.get(), prefix + name, checks);
}

}  // namespace runtime
