// The Sort's run over one set of file operations, so that moves across file systems share one
// flush at the end, in the two folders the lists read.
#include "sort_run.h"

#include "drive_table.h"
#include "file_operations.h"
#include "open_folder.h"

#include <utility>

namespace runtime {

SortRun::SortRun(const DriveTable& drives, SortPlan plan) : drives_(drives), plan_(std::move(plan))
{
}

bool SortRun::run()
{
    if (plan_.names.empty()) {
        return true;
    }
    FileOperations operations;
    const auto keepFirst = [this](const RuntimeError& error) {
        if (!failure_) {
            failure_ = error;
        }
    };
    try {
        // Each opened once, and only if it is still the folder listed: a folder renamed or
        // swapped for a link since leads the sort nowhere else.
        const OpenFolder source(drives_.toHost(plan_.sourceFolder), plan_.sourceIdentity);
        const OpenFolder target(drives_.toHost(plan_.targetFolder), plan_.targetIdentity);
        for (const QString& name : plan_.names) {
            const FileEntry from = FileEntry::in(source, drives_.toHost(plan_.sourceFolder + name));
            const FileEntry to = FileEntry::in(target, drives_.toHost(plan_.targetFolder + name));
            if (plan_.mode == SortMode::Move) {
                operations.move(from, to);
            } else {
                operations.copy(from, to);
            }
        }
    } catch (const RuntimeError& error) {
        keepFirst(error);
    }
    try {
        operations.finishMoves();
    } catch (const RuntimeError& error) {
        keepFirst(error);
    }
    return !failure_;
}

}  // namespace runtime
