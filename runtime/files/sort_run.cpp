// The Sort's run over one set of file operations, so that moves across file systems share one
// flush at the end.
#include "sort_run.h"

#include "drive_table.h"
#include "file_operations.h"

#include <utility>

namespace runtime {

SortRun::SortRun(const DriveTable& drives, SortPlan plan) : drives_(drives), plan_(std::move(plan))
{
}

bool SortRun::run()
{
    FileOperations operations;
    const auto keepFirst = [this](const RuntimeError& error) {
        if (!failure_) {
            failure_ = error;
        }
    };
    try {
        for (const QString& name : plan_.names) {
            const HostPath source = drives_.toHost(plan_.sourceFolder + name);
            const HostPath target = drives_.toHost(plan_.targetFolder + name);
            if (plan_.mode == SortMode::Move) {
                operations.move(source, target);
            } else {
                operations.copy(source, target);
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
