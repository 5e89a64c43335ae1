// Carrying out one Sort's plan: each file copied, or moved, in order, up to the first failure.
#pragma once

#include "runtime/files/sort/command_run.h"
#include "runtime/files/sort/sort_plan.h"

namespace runtime {

class DriveTable;

class SortRun : public CommandRun {
public:
    SortRun(const DriveTable& drives, SortPlan plan);

    CommandKind kind() const override { return CommandKind::Sort; }
    int files() const override { return static_cast<int>(plan_.names.size()); }
    // The target folder, and a move's source folder.
    FoldersChanged foldersChanged() const override;
    const SortPlan& plan() const { return plan_; }

    // Sorts the plan's files in order and stops at the first failure; the files sorted before
    // it stay sorted. Moves to another file system delete their sources at the end, once their
    // copies are on the disk, after a failure too. A cancel abandons the file being copied.
    bool run() override;

private:
    const DriveTable& drives_;
    const SortPlan plan_;
};

}  // namespace runtime
