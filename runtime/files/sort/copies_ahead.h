// Copies made ahead of a run, several at once, and handed to it strictly in its plan's order.
#pragma once

#include "runtime/files/copy/file_operations.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/folders/open_folder.h"
#include "runtime/files/sort/sort_plan.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace runtime {

class SortProgressTracker;

// Up to inFlight copies are made at once, each in its own thread and its unnamed file, and never
// more than kFilesAhead files ahead of the one the run takes next: a run that stops at a file,
// for a failure or a cancel, drops what was made ahead of it, which leaves nothing anywhere.
// A thread or the run waits only when it must, and is woken only then: with a file handed over
// every few microseconds, a wake-up for each would cost more than the copies gain.
class CopiesAhead {
public:
    // The plan's files are reached in the two folders given, which outlive this, as do the
    // operations, the plan and the tracker; the tracker's stop request stops the
    // copies too.
    CopiesAhead(FileOperations& operations, const OpenFolder& source, const OpenFolder& target,
                const SortPlan& plan, int inFlight, const SortProgressTracker& progress);
    // Stops the copies still going and waits for them; what was not taken is dropped.
    ~CopiesAhead();
    CopiesAhead(const CopiesAhead&) = delete;
    CopiesAhead& operator=(const CopiesAhead&) = delete;

    // The copy of the plan's file index, taken in order from 0, once it is made; meanwhile the
    // bytes of it copied so far go to the tracker. Throws what making it threw.
    FileOperations::PreparedCopy take(std::size_t index, SortProgressTracker& progress);

private:
    // Made copies waiting for their names hold two descriptors each, and no buffer; so many let
    // the threads run on while the run names the files before them one at a time.
    static constexpr std::size_t kFilesAhead = 64;

    struct Slot;
    class SlotWatch;

    void work();
    // Stops the copies still going and waits for their threads.
    void stop();
    void make(std::size_t index, Slot& slot);

    FileOperations& operations_;
    const OpenFolder& source_;
    const OpenFolder& target_;
    const SortPlan& plan_;
    const SortProgressTracker& progress_;
    std::mutex mutex_;
    std::condition_variable made_;              // the run waits for its file here
    std::condition_variable room_;              // the threads wait here for files to start on
    std::vector<std::unique_ptr<Slot>> slots_;  // file i in slot i % kFilesAhead
    std::size_t next_ = 0;                      // the next file a thread starts on
    std::size_t taken_ = 0;                     // the files the run has taken
    bool runWaiting_ = false;
    int threadsWaiting_ = 0;
    bool stopping_ = false;
    std::atomic<bool> abandoned_ = false;  // the run is over: copies still going stop
    std::vector<std::jthread> threads_;
};

}  // namespace runtime
