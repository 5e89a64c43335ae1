// Moving the bytes of one file into another: shared blocks where the file system can, the
// kernel's copy, or a buffer; holes of a sparse file stay holes.
#pragma once

#include "host_path.h"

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

// Puts the data of in, whose status is given, into the empty file out. Throws RuntimeError on
// a failure of either file, and 75 when the source got shorter while it was read.
CopiedData copyData(int in, int out, const struct stat& status, const HostPath& source,
                    const HostPath& target);

namespace testing {

// A seam for tests, never set by the program: called with the source's shown path after each
// piece of a copy's data, so that a test can act in the middle of a copy (another program
// writing the source, a kill).
void setAfterCopyPiece(std::function<void(const QString& source)> hook);

}  // namespace testing

}  // namespace runtime
