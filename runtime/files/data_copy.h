// Moving the bytes of one file into another: shared blocks where the file system can, the
// kernel's copy, or a buffer; holes of a sparse file stay holes.
#pragma once

#include "host_path.h"

#include <functional>

#include <sys/stat.h>
#include <sys/types.h>

namespace runtime {

class CopyWatch;

// How far a copy got: the size it must have, and the end of the data written into it. Where
// the two differ, the copy ends in a hole and is truncated to its size.
struct CopiedData {
    off_t size;
    off_t written;
};

// Puts the data of in, whose status is given, into the empty file out, in pieces of at most
// kCopyPieceBytes, so that a watch sees a big file move and can stop it between two pieces; a
// clone is one piece. Throws RuntimeError on a failure of either file, 75 when the source got
// shorter while it was read, and CopyCancelled when the watch asked to stop.
CopiedData copyData(int in, int out, const struct stat& status, const HostPath& source,
                    const HostPath& target, CopyWatch* watch = nullptr);

// Large enough that the kernel's copy runs at full speed, small enough that a slow stick still
// finishes one within a second or so.
constexpr off_t kCopyPieceBytes = off_t(16) << 20;

// A test seam: while set, called in the copying thread before each piece of every copy with the
// target and the bytes of it copied so far, so that a test can hold a copy part-way. Set it only
// while no copy runs.
using CopyPieceHook = std::function<void(const HostPath& target, qint64 copied)>;
void setCopyPieceHook(CopyPieceHook hook);

}  // namespace runtime
