// What a kind of file system can do, in the words the file core asks it: one table of kinds,
// told by the mount table's name for a kind or by statfs's number, and one place to add a kind.
#pragma once

#include "runtime/files/drives/mount_table.h"

#include <QByteArrayView>

#include <sys/types.h>

namespace runtime {

// How a network or FUSE mount's source names its server, as the mount table gives it.
enum class MountSource {
    Nothing,       // a device, or nothing a person would know
    SmbShare,      // "//host/share/folder"
    NfsExport,     // "host:/export/folder"
    SshHost,       // sshfs's "user@host:/path"
    RcloneRemote,  // "remote:folder", or a folder of this machine served as a remote
};

// A file system's kind and what follows from it. Nothing known (statfs failed) can do nothing
// that needs knowing: no lease counts, no mode is made up, no name is kept loosely.
class FileSystemKind {
public:
    FileSystemKind() = default;

    // By the mount table's name for the kind ("ext4", "fuseblk", "fuse.sshfs") of a mount of the
    // device: a kind not known answers as a file system that may hang and promises nothing.
    static FileSystemKind named(QByteArrayView type, dev_t device);
    static FileSystemKind of(const MountEntry& mount) { return named(mount.fsType, mount.device); }
    // By statfs's number for a file on the device. FUSE's number is one for every kind of it:
    // mountType, the mount table's name for the device's mount, tells them apart.
    static FileSystemKind numbered(long magic, QByteArrayView mountType, dev_t device);

    // Every file shows one mode and owner made up by the mount (FAT, exFAT and NTFS, in the
    // kernel or through a FUSE driver on a stick), not modes it stores.
    bool modesMadeUp() const;
    // May write a new name to the device before the data of its file, and may store a name
    // otherwise than it was given: the kernel's FAT, exFAT and NTFS, which keep no journal that
    // orders the two, and their FUSE drivers on a stick (exfat-fuse, ntfs-3g), which write what
    // they like when they like. A FUSE file system of no device of its own (sshfs, GVFS, rclone)
    // hands each request to its server in the order given, a file's data before its name, and
    // has no stick to pull: a flush there would wait on the server for nothing, and a listing
    // after each batch would read GVFS's cache of the folder, which lags behind the names just
    // given and would fail sorts that lost nothing.
    bool keepsNamesLoosely() const;
    // So a copy's data is flushed before it takes its name, and the name is confirmed after.
    bool flushesBeforeNaming() const { return keepsNamesLoosely(); }
    // A read lease there is broken by every writer: every open for writing passes through this
    // kernel. Only local file systems on a block device, those in memory, and btrfs (which gives
    // its subvolumes numbers of no device) count; never FUSE's, whose daemon writes past it, nor
    // a network file system's, whose server does.
    bool seesEveryLease() const;
    // Every look there is answered by this machine's own disks or memory. Any other may hang: a
    // network file system's, FUSE's (fuseblk's drivers of sticks too), and a kind not known.
    bool answersPromptly() const;
    // Its files are on another machine: NFS, SMB, and sshfs, rclone and GVFS's FUSE mounts.
    bool onNetwork() const;
    // Every request goes through one encrypted connection (sshfs's ssh), whose encryption is the
    // bound on its bytes: copies at once only take turns on it.
    bool carriesAllOnOneConnection() const;
    // Held in memory: tmpfs, ramfs.
    bool inMemory() const;
    // The kernel's own files (proc, sysfs and the like), whose sizes say nothing of what reading
    // them gives.
    bool holdsKernelFiles() const;
    // May hold a file without a name (O_TMPFILE); false only where it surely cannot.
    bool mayHoldUnnamedFiles() const;
    // A local FUSE driver that serves one request at a time (exfat-fuse, ntfs-3g): copies at
    // once only queue up in it.
    bool servesOneRequestAtATime() const;
    // A file's times set while the descriptor that wrote it is open are lost as it is closed:
    // the server writes the file then, and gives it its own time (GVFS's FUSE mount; Samba's
    // backend among others). Times set through a descriptor opened after are kept.
    bool keepsTimesOnlySetAfterClose() const;
    // Takes the pages sendfile sends in requests to its daemon smaller than a buffer's writes,
    // each answered before the next (FUSE): a copy there writes from a buffer instead.
    bool takesSentPagesInSmallRequests() const;
    // A network or FUSE mount the desktop shows as a volume of the user's; not the desktop's own
    // FUSE mounts (GVFS's, the portals', snaps', lxcfs).
    bool isUsersShare() const;
    MountSource source() const { return source_; }

private:
    FileSystemKind(unsigned traits, MountSource source, dev_t device);

    unsigned traits_ = 0;
    MountSource source_ = MountSource::Nothing;
    dev_t device_ = 0;
    bool known_ = false;
};

}  // namespace runtime
