// What every command's run is to the job that drives it in a thread of its own: the Sort's run,
// the Delete's and the take-back's alike.
#pragma once

#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/sort/sort_progress.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

namespace runtime {

class ChangeListener;

enum class CommandKind { Sort, Delete, TakeBack };

// What a run is given before it starts: where it leaves its progress, the flag that stops it,
// and who hears of each file it changes. Any may be left out; each outlives the run.
struct RunWatch {
    SortProgressBoard* board = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    ChangeListener* listener = nullptr;
};

// The folders a run adds its files to or takes them from, and how many files at most.
struct FoldersChanged {
    std::vector<QString> folders;  // Windows form
    std::size_t files = 0;
};

class CommandRun {
public:
    virtual ~CommandRun() = default;

    virtual CommandKind kind() const = 0;
    // The files it goes through, one after the other.
    virtual int files() const = 0;
    virtual FoldersChanged foldersChanged() const { return {}; }

    // Before run(). It reports its progress on the board, stops as at a failure, with no
    // failure of its own, once cancel turns true (looked at between two files and between two
    // pieces of a copy), and tells the listener of each change as it makes it.
    void watch(const RunWatch& watch) { watch_ = watch; }
    // Goes through the files in order up to the first failure or a cancel; what was done before
    // stays done. Returns whether it got through every file.
    virtual bool run() = 0;
    // The first failure of the run, if there was one.
    const std::optional<RuntimeError>& failure() const { return failure_; }
    // Whether the run stopped because it was asked to.
    bool cancelled() const { return cancelled_; }
    // The files it went through but left as they were, by the paths the user knows.
    virtual std::vector<QString> refused() const { return {}; }

protected:
    // Kept by the run as it goes, in its own thread.
    RunWatch watch_;
    std::optional<RuntimeError> failure_;
    bool cancelled_ = false;
};

}  // namespace runtime
