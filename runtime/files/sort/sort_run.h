// Carrying out one Sort's plan: each file copied, or moved, in order, up to the first failure.
#pragma once

#include "runtime/files/copy/undo_log.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/sort/sort_plan.h"
#include "runtime/files/sort/sort_progress.h"

#include <atomic>
#include <memory>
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

    // Before run(): it reports its progress on the board, and stops as at a failure, with no
    // failure of its own, once cancel turns true. The flag is looked at between two files and
    // between two pieces of a copy; the file being copied then is abandoned. Both outlive the
    // run.
    void watch(SortProgressBoard* board, const std::atomic<bool>* cancel);
    // Whether the run stopped because it was asked to.
    bool cancelled() const { return cancelled_; }
    // What the run did, after a failure or a cancel too, to be taken back.
    std::shared_ptr<const UndoLog> log() const { return log_; }

private:
    const DriveTable& drives_;
    const SortPlan plan_;
    std::optional<RuntimeError> failure_;
    SortProgressBoard* board_ = nullptr;
    const std::atomic<bool>* cancel_ = nullptr;
    bool cancelled_ = false;
    std::shared_ptr<UndoLog> log_ = std::make_shared<UndoLog>(UndoLog::Command::Sort);
};

}  // namespace runtime
