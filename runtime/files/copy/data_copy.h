// Moving the bytes of one file into another: shared blocks where the file system can, the
// kernel's copy, or a buffer; holes of a sparse file stay holes. And comparing two files' bytes.
#pragma once

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>

namespace runtime {

// How far a copy got: the size it must have, and the end of the data written into it. Where
// the two differ, the copy ends in a hole and is truncated to its size.
struct CopiedData {
    off_t size;
    off_t written;
};

// The two ends of a copy: descriptors, and the paths the user knows them by, for errors.
struct CopyEnds {
    int in;
    int out;
    const QString& source;
    const QString& target;
};

// The file system a copy's data goes to.
struct CopyTarget {
    dev_t device;
    // Takes what sendfile sends in requests smaller than a buffer's writes (FUSE): the copy
    // goes through a buffer where the kernel cannot copy the range itself.
    bool writesFromBuffer;
};

// Large enough that the kernel's copy runs at full speed, small enough that a slow stick still
// finishes one within a second or so, and that a check between two pieces comes soon.
constexpr off_t kCopyPieceBytes = off_t(16) << 20;

// Called before the first piece of a copy with 0, and after each piece with the bytes copied
// so far; it throws to stop the copy.
using BetweenPieces = std::function<void(off_t copied)>;

// Puts the data of ends.in, whose status is given, into the empty file ends.out on the target,
// in pieces of at most kCopyPieceBytes (a clone is one piece), calling
// betweenPieces around them. Never reads past the size the status gives. Throws RuntimeError on
// a failure of either file, and 75 when the source got shorter while it was read, or, without
// blocks, holds more than its size.
CopiedData copyData(const CopyEnds& ends, const struct stat& status, const CopyTarget& target,
                    const BetweenPieces& betweenPieces);

// Whether the two files hold the same bytes, to the end of each; size, the source's as its status
// gives it, only sizes the buffers. Throws RuntimeError on a read failure (of ends.in: the
// source, ends.out: the copy).
bool sameData(const CopyEnds& ends, off_t size);

namespace testing {

// Where a copy stands between two of its pieces.
struct CopyPiece {
    const QString& source;  // shown paths
    const QString& target;
    qint64 copied;  // bytes so far: 0 before the first piece
};

// A seam for tests, never set by the program: called in the copying thread before the first
// piece of every copy and after each piece, once the copy's own checks between pieces have run,
// so that a test can act in the middle of a copy (another program writing the source, a kill)
// or hold it part-way. Set it only while no copy runs.
using CopyPieceHook = std::function<void(const CopyPiece& piece)>;
void setCopyPieceHook(CopyPieceHook hook);

}  // namespace testing

}  // namespace runtime
