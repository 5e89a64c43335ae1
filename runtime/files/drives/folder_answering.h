// Whether a look at a folder may wait on a server: told from the mount table, once for each drive
// and each folder shown, so that a local disk's looks need no thread of their own.
#pragma once

#include "runtime/files/drives/mount_table.h"
#include "runtime/files/folders/bounded_probe.h"

#include <QByteArray>

#include <vector>

namespace runtime {

// How the file systems on the way to the folder answer, its links followed: promptly only where
// every mount on the way is a local disk's or memory's. A network or FUSE mount (fuseblk's
// drivers of sticks too), a kind not known, a folder that cannot be looked up, or one that no
// mount holds may hang. No look is made inside a mount that may hang.
Answering answeringOf(const QByteArray& nativeFolder, const std::vector<MountEntry>& mounts);
// The same, by this process's mount table now.
Answering answeringOf(const QByteArray& nativeFolder);

}  // namespace runtime
