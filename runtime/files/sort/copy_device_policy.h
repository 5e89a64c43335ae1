// How many copies into a folder go at once: by what its device gains from parallel copies.
#pragma once

#include "runtime/files/folders/open_folder.h"
#include "runtime/files/sort/sort_plan.h"

#include <QString>

#include <sys/types.h>

namespace runtime {

// Reads what the kernel says of a file system's device: its disk's folder in sysfs, a loop
// device's backing file, a FUSE file system's kind in the mount table. Each answer is before the
// limit of processors.
class CopyDevicePolicy {
public:
    // The host's: sysfs at /sys, this process's mount table.
    CopyDevicePolicy();
    // As a test lays them out: a folder standing for /sys, and a file in the form of
    // /proc/self/mountinfo.
    CopyDevicePolicy(QString sysfs, QString mountTable);

    // One on a stick or other removable device; two on a spinning disk, where parallel reads
    // and writes only make the head travel; four on a solid-state disk, a virtual machine's or
    // a loop device on such a disk; eight in memory (tmpfs, a RAM disk, zram); sixteen on a
    // network share, where each file waits for the server, sshfs and rclone included. A FUSE
    // file system on a block device (exFAT, NTFS) is taken as that device.
    int copiesInFlight(long fileSystemType, dev_t device) const;

private:
    int onBlockDevice(dev_t device, int depth) const;
    int onDisk(const QString& disk, int depth) const;
    int onFileSystemOf(const QByteArray& path, int depth) const;
    int onFileSystem(long fileSystemType, dev_t device, int depth) const;
    bool isNetworkFuse(dev_t device) const;

    QString sysfs_;
    QString mountTable_;
};

// The processors the program may run on (its affinity, as taskset sets it).
int processorsAvailable();
// How many copies into this folder go at once, by its device, and never more than half the
// processors the program may run on.
int copiesInFlight(const OpenFolder& target);
// For a plan into that folder: one where its moves are renames, which take their names as they
// go, or where there is only one file.
int copiesInFlight(const SortPlan& plan, const OpenFolder& target);

}  // namespace runtime
