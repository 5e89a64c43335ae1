// The Sort's run over one set of file operations, so that moves across file systems share one
// flush at the end, in the two folders the lists read.
#include "sort_run.h"

#include "drive_table.h"
#include "file_operations.h"
#include "open_folder.h"
#include "sort_progress_tracker.h"

#include <utility>

namespace runtime {

SortRun::SortRun(const DriveTable& drives, SortPlan plan) : drives_(drives), plan_(std::move(plan))
{
}

void SortRun::watch(SortProgressBoard* board, const std::atomic<bool>* cancel)
{
    board_ = board;
    cancel_ = cancel;
}

bool SortRun::run()
{
    if (plan_.names.empty()) {
        return true;
    }
    SortProgressTracker progress(board_, cancel_);
    FileOperations operations;
    operations.setWatch(&progress);
    progress.measure(drives_, plan_);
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
        for (std::size_t index = 0; index < plan_.names.size(); ++index) {
            const QString& name = plan_.names[index];
            progress.checkCancelled();
            progress.beginFile(static_cast<int>(index), name);
            const FileEntry from = FileEntry::in(source, drives_.toHost(plan_.sourceFolder + name));
            const FileEntry to = FileEntry::in(target, drives_.toHost(plan_.targetFolder + name));
            if (plan_.mode == SortMode::Move) {
                operations.move(from, to);
            } else {
                operations.copy(from, to);
            }
            progress.endFile();
        }
    } catch (const RuntimeError& error) {
        keepFirst(error);
    } catch (const CopyCancelled&) {
        cancelled_ = true;
    }
    progress.beginFinishing();
    try {
        operations.finishMoves();
    } catch (const RuntimeError& error) {
        keepFirst(error);
    }
    return !failure_ && !cancelled_;
}

}  // namespace runtime
