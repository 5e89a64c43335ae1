// A copy made, not yet named: what the copy threads hand to the run's thread.
#pragma once

#include "runtime/files/copy/copy_stage.h"
#include "runtime/files/copy/open_source.h"
#include "runtime/files/copy/pending_copy.h"
#include "runtime/files/folders/open_folder.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

namespace runtime {

enum class Transfer { Copy, Move };

// Whole in its unnamed file, not yet under the target's name, its source still open. Dropped
// unpublished, the pending copy closes its unnamed file or removes its hidden one: nothing is
// left behind. The pending copy refers to the target entry beside it, so a prepared copy stays
// where it was made and is handed on by its pointer.
struct PreparedCopy {
    PreparedCopy(FileEntry source, FileEntry target, Transfer transfer, const struct stat& entry,
                 bool flushBeforeNaming)
        : source(std::move(source)),
          target(std::move(target)),
          transfer(transfer),
          entry(entry),
          stage(flushBeforeNaming)
    {
    }
    PreparedCopy(const PreparedCopy&) = delete;
    PreparedCopy& operator=(const PreparedCopy&) = delete;

    FileEntry source;
    FileEntry target;
    Transfer transfer;
    struct stat entry;  // a move's source entry as it was copied
    std::optional<OpenSource> in;
    // A move's copy, or one on a file system that stores names loosely, as it is to be put in
    // place; a copy named as it was made, as it took its name.
    struct stat copied {};
    // Flushed before its name on a file system that may write a name before the data
    // (FileSystemKind::flushesBeforeNaming). Named already when it reaches the run, by the
    // thread that made it (CopyMaker::nameIfFree), its source closed and its status as named in
    // copied: the run has only to record it.
    CopyStage stage;
    std::optional<PendingCopy> pending;
};

}  // namespace runtime
