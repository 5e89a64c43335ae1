// Which folder a list read: its device and inode, so that a command can tell the folder it opens
// from another put under the same path since.
#pragma once

#include <sys/types.h>

namespace runtime {

struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;  // 0 while unknown: no folder has it

    bool operator==(const FolderIdentity&) const = default;
};

}  // namespace runtime
