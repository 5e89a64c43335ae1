// Making a trash's folders as the freedesktop.org trash standard asks: each a real folder (no
// link) of the user's, made private, on the volume of the files it takes, and opened through the
// descriptors the checks were made on.
#include "runtime/files/trash/trash_folders.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace runtime {
namespace {

constexpr mode_t kPrivate = 0700;

// A subfolder of an open folder that is a real folder of ours on the device given, made private
// where absent. Invalid where there is none that may be used.
UniqueFd ownFolder(int parent, const QByteArray& name, dev_t device)
{
    if (::mkdirat(parent, name.constData(), kPrivate) != 0 && errno != EEXIST) {
        return UniqueFd();
    }
    UniqueFd fd(::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid() ||
        status.st_dev != device) {
        return UniqueFd();
    }
    return fd;
}

// The folder checked through fd, opened for the command by its path: it must be that same
// folder, or the command stops (76) rather than put files where no check was made.
OpenFolder checkedFolder(int fd, const QByteArray& path)
{
    struct stat status;
    const FolderIdentity checked =
        ::fstat(fd, &status) == 0 ? FolderIdentity{status.st_dev, status.st_ino} : FolderIdentity{};
    return OpenFolder(HostPath{path, QString::fromUtf8(path)}, checked);
}

}  // namespace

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

const TrashFolders::Made* TrashFolders::made()
{
    if (!std::exchange(tried_, true)) {
        made_ = top_.valid() ? makeOnVolume() : makeHome();
    }
    return made_ ? &*made_ : nullptr;
}

std::optional<TrashFolders::Made> TrashFolders::makeIn(int trash, const QByteArray& path) const
{
    UniqueFd files = ownFolder(trash, QByteArrayLiteral("files"), device_);
    UniqueFd info = ownFolder(trash, QByteArrayLiteral("info"), device_);
    if (!files.valid() || !info.valid()) {
        return std::nullopt;
    }
    return Made{checkedFolder(files.get(), path + "/files"),
                checkedFolder(info.get(), path + "/info")};
}

std::optional<TrashFolders::Made> TrashFolders::makeHome() const
{
    if (!QDir().mkpath(QFile::decodeName(path_))) {
        return std::nullopt;
    }
    UniqueFd data(::open(path_.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!data.valid()) {
        return std::nullopt;
    }
    UniqueFd trash = ownFolder(data.get(), QByteArrayLiteral("Trash"), device_);
    if (!trash.valid()) {
        return std::nullopt;
    }
    return makeIn(trash.get(), path_ + "/Trash");
}

std::optional<TrashFolders::Made> TrashFolders::makeOnVolume() const
{
    const QByteArray uid = QByteArray::number(::geteuid());
    const QByteArray prefix = path_.endsWith('/') ? path_ : path_ + '/';
    // The administrator's shared trash, made by hand: only a real folder with the sticky bit, so
    // that no user can take another's subfolder.
    struct stat shared;
    if (::fstatat(top_.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0) {
        UniqueFd sharedFd(
            ::openat(top_.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sharedFd.valid()) {
            UniqueFd own = ownFolder(sharedFd.get(), uid, device_);
            if (own.valid()) {
                if (std::optional<Made> made = makeIn(own.get(), prefix + ".Trash/" + uid)) {
                    return made;
                }
            }
        }
    }
    const QByteArray name = ".Trash-" + uid;
    UniqueFd own = ownFolder(top_.get(), name, device_);
    if (!own.valid()) {
        return std::nullopt;
    }
    return makeIn(own.get(), prefix + name);
}

}  // namespace runtime
