// Finding a volume's trash as the desktop's file managers do: the home trash for the home
// volume, the one at the top of any other volume but a file system in memory or a read-only one.
// Nothing is made here; a trash's folders are made when the first file goes in.
#include "runtime/files/trash/volume_trashes.h"

#include "runtime/files/drives/file_system_kinds.h"
#include "runtime/files/errors/unique_fd.h"

#include <QByteArray>
#include <QFile>
#include <QStorageInfo>
#include <QString>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace runtime {
namespace {

// $XDG_DATA_HOME, or its default under the home folder.
QByteArray dataHome()
{
    QByteArray home = qgetenv("XDG_DATA_HOME");
    if (home.startsWith('/')) {
        return home;
    }
    return qgetenv("HOME") + "/.local/share";
}

// The device a folder is on, or where it is absent, the one it would be made on: that of its
// nearest folder that is there.
std::optional<dev_t> deviceOf(QByteArray path)
{
    struct stat status;
    while (::stat(path.constData(), &status) != 0) {
        const qsizetype slash = path.lastIndexOf('/');
        if ((errno != ENOENT && errno != ENOTDIR) || slash < 0 || path == "/") {
            return std::nullopt;
        }
        path.truncate(slash > 0 ? slash : 1);
    }
    return status.st_dev;
}

// A file system in memory gets no trash: it would hold every deleted file in memory, only to
// lose it at the next start anyway.
bool inMemory(const OpenFolder& folder)
{
    return fileSystemOf(folder.fd()).inMemory();
}

// A read-only volume takes no trash, and deletes nothing either: the kernel refuses that itself.
bool readOnly(const OpenFolder& folder)
{
    struct statvfs volume;
    return ::fstatvfs(folder.fd(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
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
    const dev_t device = folder.identity().device;
    if (topdir.isEmpty() || !top.valid() || ::fstat(top.get(), &status) != 0 ||
        status.st_dev != device) {
        return nullptr;
    }
    return std::make_unique<TrashCan>(TrashFolders::onVolume(std::move(top), topdir, device));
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
    if (readOnly(folder)) {
        return nullptr;
    }
    const QByteArray data = dataHome();
    const dev_t device = folder.identity().device;
    if (deviceOf(data) == device) {
        return std::make_unique<TrashCan>(TrashFolders::home(data, device));
    }
    return topdirTrash(folder);
}

}  // namespace runtime
