// Which file systems' leases a copy may trust: those whose every writer goes through this kernel.
#pragma once

#include "runtime/files/copy/device_answers.h"

#include <sys/types.h>

namespace runtime {

// A read lease is broken by every open for writing that passes through this kernel, and by no
// other. A server's own writes (NFS, SMB, sshfs, rclone, GVFS) and a FUSE daemon's never pass, so
// a lease granted there says nothing: only local file systems on a block device, and those in
// memory, count. Asked once a device a command, from any thread: on a share each look is a
// request to the server.
class LeasableDevices {
public:
    // Whether a lease on fd, a file on device, would be the kernel's word that no one writes it.
    bool counts(int fd, dev_t device) const;

private:
    DeviceAnswers known_;
};

}  // namespace runtime
