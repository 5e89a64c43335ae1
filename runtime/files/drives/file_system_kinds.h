// What the file systems a command meets can do, asked once a device: on a share each look is a
// request to its server.
#pragma once

#include "runtime/files/drives/file_system_kind.h"
#include "runtime/files/drives/mount_table.h"

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace runtime {

// The one face of the file systems for a command, from any thread: statfs's number for each
// device, and for FUSE, whose number is one for every kind, the kind its mount has in the mount
// table, read once, when a FUSE file system is first met. The first thread to ask about a device
// asks the file system; the others wait for its answer.
class FileSystemKinds {
public:
    // By this process's mount table.
    FileSystemKinds() = default;
    // By a mount table as a test lays it out.
    explicit FileSystemKinds(std::vector<MountEntry> mounts);
    FileSystemKinds(const FileSystemKinds&) = delete;
    FileSystemKinds& operator=(const FileSystemKinds&) = delete;

    // The kind of the file system that holds fd, an open file or folder on device; nothing
    // known where statfs fails.
    FileSystemKind of(int fd, dev_t device) const;
    // The same, the device looked up.
    FileSystemKind of(int fd) const;
    // For a file on device whose statfs gave the number magic.
    FileSystemKind numbered(long magic, dev_t device) const;

private:
    FileSystemKind numberedLocked(long magic, dev_t device) const;

    mutable std::mutex mutex_;
    mutable std::optional<std::vector<MountEntry>> mounts_;  // under mutex_, once read
    mutable std::map<dev_t, FileSystemKind> known_;          // under mutex_
};

// Whether the folder may take two names that differ only in case for one (an ext4, f2fs or tmpfs
// folder with case folding on); also where that cannot be told. A folder's own flag, not its
// file system's.
bool foldsCase(int folderFd);

// One look at the file system holding fd, for a command that asks about one folder once.
FileSystemKind fileSystemOf(int fd);

}  // namespace runtime
