// Telling a device's file system by statfs, and FUSE's kinds by the one reading of the mount
// table.
#include "runtime/files/drives/file_system_kinds.h"

#include "runtime/files/errors/unique_fd.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace runtime {

FileSystemKinds::FileSystemKinds(std::vector<MountEntry> mounts) : mounts_(std::move(mounts)) {}

FileSystemKind FileSystemKinds::of(int fd, dev_t device) const
{
    const std::lock_guard lock(mutex_);
    const auto known = known_.find(device);
    if (known != known_.end()) {
        return known->second;
    }
    struct statfs system;
    const FileSystemKind kind = ::fstatfs(fd, &system) == 0
                                    ? numberedLocked(static_cast<long>(system.f_type), device)
                                    : FileSystemKind();
    known_.emplace(device, kind);
    return kind;
}

FileSystemKind FileSystemKinds::of(int fd) const
{
    struct stat status;
    return ::fstat(fd, &status) == 0 ? of(fd, status.st_dev) : FileSystemKind();
}

FileSystemKind FileSystemKinds::numbered(long magic, dev_t device) const
{
    const std::lock_guard lock(mutex_);
    return numberedLocked(magic, device);
}

// "36 35 0:45 / /media/stick rw,nosuid - fuseblk /dev/sdb1 rw,user_id=0,...": the first mount
// of the device names its kind.
FileSystemKind FileSystemKinds::numberedLocked(long magic, dev_t device) const
{
    if (magic != FUSE_SUPER_MAGIC) {
        return FileSystemKind::numbered(magic, {}, device);
    }
    if (!mounts_) {
        mounts_ = readMountTable();
    }
    const auto mount = std::find_if(mounts_->begin(), mounts_->end(), [&](const MountEntry& entry) {
        return entry.device == device;
    });
    return FileSystemKind::numbered(magic, mount == mounts_->end() ? QByteArray() : mount->fsType,
                                    device);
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

FileSystemKind fileSystemOf(int fd)
{
    return FileSystemKinds().of(fd);
}

}  // namespace runtime
