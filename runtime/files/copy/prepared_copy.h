// A copy made, not yet named: what the copy threads hand to the run's thread.
#pragma once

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
    PreparedCopy(FileEntry source, FileEntry target, Transfer transfer, const struct stat& entry)
        : source(std::move(source)), target(std::move(target)), transfer(transfer), entry(entry)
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
    // On a file system that may write a name before the data (storesNamesLoosely): set until
    // the copy's data is flushed, and the name it gets is confirmed afterwards.
    bool flushBeforeNaming = false;
    bool confirmName = false;
    // The last of the copies flushed together, or one flushed alone: once it has its name, the
    // names given since the last confirmation are looked for.
    bool endsBatch = true;
    // Named already, by the thread that made it (CopyMaker::nameIfFree), its source closed and
    // its status as named in copied: the run has only to record it.
    bool named = false;
    std::optional<PendingCopy> pending;
};

}  // namespace runtime
