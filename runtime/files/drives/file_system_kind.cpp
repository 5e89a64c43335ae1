// The kinds of file system the file core tells apart, each with its mount table name, its statfs
// number where the core needs it, and what it can do.
#include "runtime/files/drives/file_system_kind.h"

#include <linux/magic.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <iterator>

namespace runtime {
namespace {

enum Trait : unsigned {
    kPrompt = 1U << 0,       // answered by this machine's disks or memory
    kStickFormat = 1U << 1,  // FAT, exFAT, NTFS: modes made up by the mount, names kept loosely
    kMemory = 1U << 2,
    kNetwork = 1U << 3,
    kKernelFiles = 1U << 4,
    kDaemon = 1U << 5,          // FUSE: a program behind the kernel answers, and writes past leases
    kOneRequest = 1U << 6,      // a local FUSE driver that serves one request at a time
    kOwnNumbers = 1U << 7,      // btrfs: subvolumes numbered apart from any block device
    kNoUnnamed = 1U << 8,       // no O_TMPFILE
    kDesktopOwn = 1U << 9,      // the desktop's own FUSE mounts, no volumes of the user's
    kTimesAtClose = 1U << 10,   // gives a written file the server's time as it is closed
    kOneConnection = 1U << 11,  // every request through one encrypted connection
};

// The numbers of kinds not in the kernel's public header.
constexpr long kNtfsMagic = 0x5346544e;
constexpr long kNtfs3Magic = 0x7366746e;
constexpr long kConfigfsMagic = 0x62656570;
constexpr long kRamfsMagic = static_cast<long>(RAMFS_MAGIC);

struct Kind {
    QByteArrayView name;
    long magic;  // 0 where the core never tells it by statfs, or an earlier name has its number
    unsigned traits;
    MountSource source = MountSource::Nothing;
};

constexpr unsigned kStick = kPrompt | kStickFormat | kNoUnnamed;
constexpr unsigned kFuseDriver = kDaemon | kStickFormat | kOneRequest;
constexpr unsigned kRemote = kNetwork | kNoUnnamed;
constexpr unsigned kRemoteFuse = kDaemon | kNetwork;

const Kind kKinds[] = {
    {"ext4", EXT4_SUPER_MAGIC, kPrompt},
    {"ext3", 0, kPrompt},
    {"ext2", 0, kPrompt},
    {"xfs", XFS_SUPER_MAGIC, kPrompt},
    {"btrfs", static_cast<long>(BTRFS_SUPER_MAGIC), kPrompt | kOwnNumbers},
    {"f2fs", static_cast<long>(F2FS_SUPER_MAGIC), kPrompt},
    {"jfs", 0, kPrompt},
    {"reiserfs", 0, kPrompt},
    {"zfs", 0, kPrompt},
    {"nilfs2", 0, kPrompt},
    {"bcachefs", 0, kPrompt},
    {"hfs", 0, kPrompt},
    {"hfsplus", 0, kPrompt},
    {"iso9660", 0, kPrompt},
    {"udf", 0, kPrompt},
    {"squashfs", 0, kPrompt},
    {"erofs", 0, kPrompt},
    {"overlay", OVERLAYFS_SUPER_MAGIC, kPrompt},
    {"vfat", MSDOS_SUPER_MAGIC, kStick},
    {"msdos", 0, kStick},
    {"exfat", EXFAT_SUPER_MAGIC, kStick},
    {"ntfs", kNtfsMagic, kStick},
    {"ntfs3", kNtfs3Magic, kStick},
    {"tmpfs", TMPFS_MAGIC, kPrompt | kMemory},
    {"ramfs", kRamfsMagic, kPrompt | kMemory},
    {"devtmpfs", 0, kPrompt | kMemory},
    {"nfs", NFS_SUPER_MAGIC, kRemote, MountSource::NfsExport},
    {"nfs4", 0, kRemote, MountSource::NfsExport},
    {"cifs", static_cast<long>(CIFS_SUPER_MAGIC), kRemote, MountSource::SmbShare},
    {"smb3", static_cast<long>(SMB2_SUPER_MAGIC), kRemote, MountSource::SmbShare},
    {"smbfs", SMB_SUPER_MAGIC, kRemote, MountSource::SmbShare},
    {"ceph", 0, kRemote},
    {"fuse", FUSE_SUPER_MAGIC, kDaemon},
    {"fuseblk", 0, kFuseDriver},
    {"fuse.sshfs", 0, kRemoteFuse | kOneConnection, MountSource::SshHost},
    {"fuse.rclone", 0, kRemoteFuse, MountSource::RcloneRemote},
    {"fuse.gvfsd-fuse", 0, kRemoteFuse | kDesktopOwn | kTimesAtClose},
    {"fuse.s3fs", 0, kRemoteFuse},
    {"fuse.gcsfuse", 0, kRemoteFuse},
    {"fuse.curlftpfs", 0, kRemoteFuse},
    {"fuse.davfs2", 0, kRemoteFuse},
    {"fuse.portal", 0, kDaemon | kDesktopOwn},
    {"fuse.xdg-document-portal", 0, kDaemon | kDesktopOwn},
    {"fuse.snapfuse", 0, kDaemon | kDesktopOwn},
    {"fuse.lxcfs", 0, kDaemon | kDesktopOwn},
    {"proc", PROC_SUPER_MAGIC, kKernelFiles},
    {"sysfs", SYSFS_MAGIC, kKernelFiles},
    {"debugfs", DEBUGFS_MAGIC, kKernelFiles},
    {"tracefs", TRACEFS_MAGIC, kKernelFiles},
    {"securityfs", SECURITYFS_MAGIC, kKernelFiles},
    {"cgroup", CGROUP_SUPER_MAGIC, kKernelFiles},
    {"cgroup2", CGROUP2_SUPER_MAGIC, kKernelFiles},
    {"bpf", static_cast<long>(BPF_FS_MAGIC), kKernelFiles},
    {"pstore", PSTOREFS_MAGIC, kKernelFiles},
    {"efivarfs", EFIVARFS_MAGIC, kKernelFiles},
    {"configfs", kConfigfsMagic, kKernelFiles},
};

const Kind* kindNamed(QByteArrayView name)
{
    const auto found = std::find_if(std::begin(kKinds), std::end(kKinds),
                                    [&](const Kind& kind) { return kind.name == name; });
    return found == std::end(kKinds) ? nullptr : &*found;
}

}  // namespace

FileSystemKind::FileSystemKind(unsigned traits, MountSource source, dev_t device)
    : traits_(traits), source_(source), device_(device), known_(true)
{
}

// A FUSE kind not in the table is told by what it runs on: "fuseblk.X" is a driver of a block
// device, "fuse.X" a daemon of no device of its own.
FileSystemKind FileSystemKind::named(QByteArrayView type, dev_t device)
{
    const Kind* kind = kindNamed(type);
    if (kind == nullptr && type.startsWith("fuseblk.")) {
        kind = kindNamed("fuseblk");
    } else if (kind == nullptr && type.startsWith("fuse.")) {
        kind = kindNamed("fuse");
    }
    if (kind == nullptr) {
        return FileSystemKind(0, MountSource::Nothing, device);
    }
    return FileSystemKind(kind->traits, kind->source, device);
}

FileSystemKind FileSystemKind::numbered(long magic, QByteArrayView mountType, dev_t device)
{
    if (magic == FUSE_SUPER_MAGIC) {
        const FileSystemKind kind = named(mountType, device);
        return (kind.traits_ & kDaemon) != 0 ? kind : named("fuse", device);
    }
    const auto found = std::find_if(std::begin(kKinds), std::end(kKinds),
                                    [&](const Kind& kind) { return kind.magic == magic; });
    if (found == std::end(kKinds)) {
        return FileSystemKind(0, MountSource::Nothing, device);
    }
    return FileSystemKind(found->traits, found->source, device);
}

bool FileSystemKind::modesMadeUp() const
{
    return (traits_ & kStickFormat) != 0;
}

bool FileSystemKind::keepsNamesLoosely() const
{
    return (traits_ & kStickFormat) != 0;
}

bool FileSystemKind::seesEveryLease() const
{
    if (!known_ || (traits_ & kDaemon) != 0) {
        return false;
    }
    // Network file systems (NFS, CIFS, 9p, Ceph) and overlays of them have no block device.
    return major(device_) != 0 || (traits_ & (kMemory | kOwnNumbers)) != 0;
}

bool FileSystemKind::answersPromptly() const
{
    return (traits_ & kPrompt) != 0;
}

bool FileSystemKind::onNetwork() const
{
    return (traits_ & kNetwork) != 0;
}

bool FileSystemKind::carriesAllOnOneConnection() const
{
    return (traits_ & kOneConnection) != 0;
}

bool FileSystemKind::inMemory() const
{
    return (traits_ & kMemory) != 0;
}

bool FileSystemKind::holdsKernelFiles() const
{
    return (traits_ & kKernelFiles) != 0;
}

bool FileSystemKind::mayHoldUnnamedFiles() const
{
    return (traits_ & kNoUnnamed) == 0;
}

bool FileSystemKind::servesOneRequestAtATime() const
{
    return (traits_ & kOneRequest) != 0;
}

bool FileSystemKind::keepsTimesOnlySetAfterClose() const
{
    return (traits_ & kTimesAtClose) != 0;
}

bool FileSystemKind::takesSentPagesInSmallRequests() const
{
    return (traits_ & kDaemon) != 0;
}

bool FileSystemKind::isUsersShare() const
{
    if ((traits_ & kDaemon) != 0) {
        return (traits_ & (kOneRequest | kDesktopOwn)) == 0;
    }
    return (traits_ & kNetwork) != 0;
}

}  // namespace runtime
