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
    struct stat copied {};  // a move's copy as it is to be put in place
    std::optional<PendingCopy> pending;
};

}  // namespace runtime
