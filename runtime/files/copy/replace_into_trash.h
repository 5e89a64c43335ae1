// A file's name taken by another, the file that had it going into its volume's trash.
#pragma once

#include "runtime/files/copy/pending_copy.h"
#include "runtime/files/trash/volume_trashes.h"

#include <optional>

namespace runtime {

// What had a name before it was taken: whether anything did, and where it is now, if in a trash.
// A file that was there and is in no trash was replaced for good, its volume having no trash
// that takes it.
struct Replaced {
    bool existed = false;
    std::optional<TrashedFile> trashed;
};

// Moves whatever has target's name into the trash of its volume, to free the name for a rename.
Replaced trashTarget(const FileEntry& target, VolumeTrashes& trashes);

// The copy takes target's name; what had it goes into the trash of its volume. At no instant is
// the old file missing from both its name and the trash.
Replaced publishOverTarget(PendingCopy& copy, const FileEntry& target, VolumeTrashes& trashes);

}  // namespace runtime
