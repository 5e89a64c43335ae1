// How a copy tells the file systems apart that need more of it than POSIX promises: by statfs's
// type, and for FUSE by the mount's line in /proc/self/mountinfo.
#include "runtime/files/copy/mount_kind.h"

#include "runtime/files/errors/unique_fd.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace runtime {
namespace {

// The file systems whose names statfs gives as numbers (linux/magic.h and the drivers).
constexpr long kMsdos = 0x4d44;
constexpr long kExfat = 0x2011BAB0;
constexpr long kNtfs = 0x5346544e;
constexpr long kNtfs3 = 0x7366746e;
constexpr long kFuse = 0x65735546;

// Whether the FUSE mount of the device is one on a block device: a stick's FAT, exFAT or NTFS
// through exfat-fuse or ntfs-3g, which shows every file with the owner and mode its options give
// (the kernel's default_permissions check then only checks those). A FUSE file system of no
// block device of its own (sshfs, a cloud drive) passes on the modes its server keeps.
bool fuseOnBlockDevice(dev_t device)
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray wanted =
        QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    // "36 35 0:45 / /media/stick rw,nosuid - fuseblk /dev/sdb1 rw,user_id=0,..."
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields[2] != wanted) {
            continue;
        }
        const qsizetype separator = fields.indexOf("-");
        if (separator < 0 || separator + 1 >= fields.size()) {
            return false;
        }
        return fields[separator + 1] == "fuseblk" || fields[separator + 1].startsWith("fuseblk.");
    }
    return false;
}

long fileSystemType(int fd)
{
    struct statfs system;
    return ::fstatfs(fd, &system) == 0 ? static_cast<long>(system.f_type) : 0;
}

bool withoutUnixMetadata(long type)
{
    return type == kMsdos || type == kExfat || type == kNtfs || type == kNtfs3;
}

// A stick's file system: FAT, exFAT or NTFS in the kernel, or any through FUSE on a block device.
bool onStick(int fd)
{
    const long type = fileSystemType(fd);
    if (withoutUnixMetadata(type)) {
        return true;
    }
    struct stat status;
    return type == kFuse && ::fstat(fd, &status) == 0 && fuseOnBlockDevice(status.st_dev);
}

}  // namespace

bool modeMadeUpByMount(int fd)
{
    return onStick(fd);
}

bool storesNamesLoosely(int fd)
{
    return onStick(fd);
}

// The flag is read from the folder opened for reading, since the folder's own descriptor is a
// path alone; a file system that keeps no such flags (ENOTTY) folds no case of this kind.
bool foldsCase(int folderFd)
{
    const UniqueFd folder(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    if (!folder.valid()) {
        return true;
    }
    if (::ioctl(folder.get(), FS_IOC_GETFLAGS, &flags) != 0) {
        return errno != ENOTTY && errno != EOPNOTSUPP && errno != EINVAL;
    }
    return (flags & FS_CASEFOLD_FL) != 0;
}

}  // namespace runtime
