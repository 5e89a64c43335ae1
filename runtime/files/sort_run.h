// Carrying out one Sort's plan: each file copied, or moved, in order, up to the first failure.
#pragma once

#include "runtime_error.h"
#include "sort_plan.h"

#include <optional>

namespace runtime {

class DriveTable;

class SortRun {
public:
    SortRun(const DriveTable& drives, SortPlan plan);

    // Sorts the plan's files in order and stops at the first failure; the files sorted before
    // it stay sorted. Moves to another file system delete their sources at the end, once their
    // copies are on the disk, after a failure too. Returns whether every file was sorted.
    bool run();
    // The first failure of the run, if there was one.
    const std::optional<RuntimeError>& failure() const { return failure_; }

private:
    const DriveTable& drives_;
    const SortPlan plan_;
    std::optional<RuntimeError> failure_;
};

}  // namespace runtime
