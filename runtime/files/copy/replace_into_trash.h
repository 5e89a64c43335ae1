// A finished copy taking the name of an existing file, which goes into its volume's trash.
#pragma once

#include "runtime/files/copy/pending_copy.h"
#include "runtime/files/trash/volume_trashes.h"

#include <optional>

namespace runtime {

// The copy takes target's name; the file that had it goes into the trash of its volume, or,
// where the volume has none that takes it, is replaced for good. Returns it in the trash. At no
// instant is the old file missing from both its name and the trash.
std::optional<TrashedFile> publishOverTarget(PendingCopy& copy, const FileEntry& target,
                                             VolumeTrashes& trashes);

}  // namespace runtime
