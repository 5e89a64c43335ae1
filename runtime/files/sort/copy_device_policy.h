// How many copies into a folder go at once: by what its device gains from parallel copies.
#pragma once

#include "runtime/files/drives/file_system_kinds.h"
#include "runtime/files/folders/open_folder.h"
#include "runtime/files/sort/sort_plan.h"

#include <QString>

#include <sys/types.h>

namespace runtime {

// What a folder's device gains from copies made at once.
enum class CopyDevice {
    Stick,          // or another removable device: one at a time
    FuseDriver,     // a file system of a local FUSE driver on a block device (exfat-fuse, ntfs-3g)
    SpinningDisk,   // parallel reads and writes only make the head travel
    FastDisk,       // solid state, a virtual machine's disk, a loop device on either
    Memory,         // tmpfs, a RAM disk, zram, a loop device on a file in memory
    Network,        // a share, rclone included: each file waits for the server
    OneConnection,  // sshfs: each file waits for the server, and all bytes take one connection
};

// Reads what the kernel says of a file system's device: its disk's folder in sysfs, a loop
// device's backing file, and what its file system's kind tells (FileSystemKind).
class CopyDevicePolicy {
public:
    // The host's: sysfs at /sys, this process's mount table.
    CopyDevicePolicy();
    // As a test lays them out: a folder standing for /sys, and a mount table.
    CopyDevicePolicy(QString sysfs, std::vector<MountEntry> mounts);

    // A FUSE file system on a block device (exFAT, NTFS) is its driver's, whatever the device.
    CopyDevice deviceOf(long fileSystemType, dev_t device) const;

private:
    CopyDevice onBlockDevice(dev_t device, int depth) const;
    CopyDevice onDisk(const QString& disk, int depth) const;
    CopyDevice onFileSystemOf(const QByteArray& path, int depth) const;
    CopyDevice onFileSystem(long fileSystemType, dev_t device, int depth) const;

    QString sysfs_;
    FileSystemKinds fileSystems_;
};

// Whether the files of a plan are small, where naming them costs as much as their bytes, or
// large, where the bytes are all the work.
enum class FileSizes { Small, Large };

// How many copies go at once onto such a device, with so many processors to run on. Each copy
// made ahead is handed over between threads: with small files, on few processors, the hand-overs
// cost more than the copies gain, so never more than half of them; large files on a fast disk or
// in memory take one a processor, as the kernel's copy keeps scaling with them; a network share
// is waited on, not worked for, and takes its sixteen whatever the processors, but for large
// files over one connection, which go one at a time as its encryption has them in turn anyway.
int copiesInFlight(CopyDevice device, FileSizes sizes, int processors);

// The processors the program may run on (its affinity, as taskset sets it).
int processorsAvailable();
// For a plan from one folder into another: one where its moves are renames, which take their
// names as they go, or where there is only one file; otherwise by the target's device and the
// sizes of the first files, never more than the plan's files.
int copiesInFlight(const SortPlan& plan, const OpenFolder& source, const OpenFolder& target);
// For files of such sizes into that folder, by its device.
int copiesInFlight(const OpenFolder& target, FileSizes sizes);

}  // namespace runtime
