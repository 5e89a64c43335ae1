// Finding a volume's trash as the desktop's file managers do, with the checks the trash standard
// asks for: an administrator's $topdir/.Trash only where it is a real folder with the sticky
// bit, a user's own $topdir/.Trash-$uid only where it is a real folder of the user's.
#include "runtime/files/trash/volume_trashes.h"

#include "runtime/files/errors/unique_fd.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QString>
#include <QtGlobal>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace runtime {
namespace {

constexpr mode_t kPrivate = 0700;

// A subfolder of an open folder that is a real folder (no link) of ours, made private where
// absent. Invalid where there is none that may be used.
UniqueFd ownFolder(int parent, const QByteArray& name)
{
    if (::mkdirat(parent, name.constData(), kPrivate) != 0 && errno != EEXIST) {
        return UniqueFd();
    }
    UniqueFd fd(::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid()) {
        return UniqueFd();
    }
    return fd;
}

HostPath hostPath(const QByteArray& native)
{
    return {native, QString::fromUtf8(native)};
}

// The trash in a folder that holds, or is to hold, files/ and info/.
std::unique_ptr<TrashCan> trashIn(int fd, const QByteArray& path, const QByteArray& topdir)
{
    UniqueFd files = ownFolder(fd, QByteArrayLiteral("files"));
    UniqueFd info = ownFolder(fd, QByteArrayLiteral("info"));
    if (!files.valid() || !info.valid()) {
        return nullptr;
    }
    return std::make_unique<TrashCan>(OpenFolder(hostPath(path + "/files")),
                                      OpenFolder(hostPath(path + "/info")), topdir);
}

// $XDG_DATA_HOME, or its default under the home folder.
QByteArray dataHome()
{
    QByteArray home = qgetenv("XDG_DATA_HOME");
    if (home.startsWith('/')) {
        return home;
    }
    return qgetenv("HOME") + "/.local/share";
}

// The home trash, or null where it cannot be made.
std::unique_ptr<TrashCan> homeTrash(const QByteArray& data)
{
    UniqueFd fd(::open(data.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return nullptr;
    }
    UniqueFd trash = ownFolder(fd.get(), QByteArrayLiteral("Trash"));
    if (!trash.valid()) {
        return nullptr;
    }
    return trashIn(trash.get(), data + "/Trash", {});
}

// A file system in memory gets no trash: it would hold every deleted file in memory, only to
// lose it at the next start anyway.
bool inMemory(const OpenFolder& folder)
{
    struct statfs kind;
    return ::fstatfs(folder.fd(), &kind) == 0 &&
           (kind.f_type == TMPFS_MAGIC || kind.f_type == RAMFS_MAGIC);
}

std::unique_ptr<TrashCan> topdirTrash(const OpenFolder& folder)
{
    if (inMemory(folder)) {
        return nullptr;
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(folder.fd());
    const QString where = QFile::symLinkTarget(QString::fromUtf8(self));
    const QByteArray topdir = QFile::encodeName(QStorageInfo(where).rootPath());
    UniqueFd top(::open(topdir.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status;
    if (topdir.isEmpty() || !top.valid() || ::fstat(top.get(), &status) != 0 ||
        status.st_dev != folder.identity().device) {
        return nullptr;
    }
    const QByteArray uid = QByteArray::number(::geteuid());
    const QByteArray prefix = topdir.endsWith('/') ? topdir : topdir + '/';
    // The administrator's shared trash, made by hand: only a real folder with the sticky bit, so
    // that no user can take another's subfolder.
    struct stat shared;
    if (::fstatat(top.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0) {
        UniqueFd sharedFd(
            ::openat(top.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sharedFd.valid()) {
            UniqueFd own = ownFolder(sharedFd.get(), uid);
            if (own.valid()) {
                if (auto can = trashIn(own.get(), prefix + ".Trash/" + uid, topdir)) {
                    return can;
                }
            }
        }
    }
    const QByteArray name = ".Trash-" + uid;
    UniqueFd own = ownFolder(top.get(), name);
    if (!own.valid()) {
        return nullptr;
    }
    return trashIn(own.get(), prefix + name, topdir);
}

}  // namespace

TrashCan* VolumeTrashes::forFolder(const OpenFolder& folder)
{
    const dev_t device = folder.identity().device;
    auto found = found_.find(device);
    if (found == found_.end()) {
        found = found_.emplace(device, find(folder)).first;
    }
    return found->second.get();
}

// A file of the home folder's volume goes to the home trash, or nowhere: never to a trash at the
// top of that volume, which the user's desktop would not look at.
std::unique_ptr<TrashCan> VolumeTrashes::find(const OpenFolder& folder) const
{
    // Made where absent, as the desktop would.
    const QByteArray data = dataHome();
    struct stat home;
    if (QDir().mkpath(QFile::decodeName(data)) && ::stat(data.constData(), &home) == 0 &&
        home.st_dev == folder.identity().device) {
        return homeTrash(data);
    }
    return topdirTrash(folder);
}

}  // namespace runtime
