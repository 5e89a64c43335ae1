// The host's mount table as the kernel gives it in /proc/self/mountinfo, one entry a mount.
#pragma once

#include <QByteArray>

#include <vector>

#include <sys/types.h>

namespace runtime {

struct MountEntry {
    QByteArray mountPoint;  // with the kernel's octal escapes ("\040" for a space) undone
    QByteArray fsType;      // "ext4", "fuse.sshfs", "nfs4"
    QByteArray source;      // "/dev/sdb1", "user@host:/path", "//nas/share"
    dev_t device = 0;       // the mount table's number for it (btrfs gives its files others)
};

// Every well-formed line of a mountinfo text, in its order; a line that is not one is left out.
std::vector<MountEntry> parseMountInfo(const QByteArray& text);

// The calling process's mount table now; empty where it cannot be read.
std::vector<MountEntry> readMountTable();

}  // namespace runtime
