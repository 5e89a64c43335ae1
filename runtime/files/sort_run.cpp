// The Sort's run over one set of file operations, so that moves across file systems share one
// flush at the end.
#include "sort_run.h"

#include "drive_table.h"
#include "file_operations.h"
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
        for (std::size_t index = 0; index < plan_.names.size(); ++index) {
            const QString& name = plan_.names[index];
            progress.checkCancelled();
            progress.beginFile(static_cast<int>(index), name);
            const HostPath source = drives_.toHost(plan_.sourceFolder + name);
            const HostPath target = drives_.toHost(plan_.targetFolder + name);
            if (plan_.mode == SortMode::Move) {
                operations.move(source, target);
            } else {
                operations.copy(source, target);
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
