// Copies made ahead of a run, several at once, and handed to it strictly in its plan's order.
#pragma once

#include "runtime/files/copy/copy_maker.h"
#include "runtime/files/copy/prepared_copy.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/folders/open_folder.h"
#include "runtime/files/sort/sort_plan.h"

#include <atomic>
#include <condition_variable>
#include <deque>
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
// A plain copy whose name is free takes it in its own thread where nothing has to come between
// (see CopyMaker::nameIfFree), and where the target's folder tells every name apart or no two of
// the plan's names differ only in case (otherwise a later file's name could be an earlier one's):
// a folder takes one name at a time, and the work around each name is what the threads share. Those
// named ahead of a file the run stops at lose their names again. A thread or the run waits only
// when it must, and is woken only then: with a file handed over every few microseconds, a wake-up
// for each would cost more than the copies gain.
class CopiesAhead {
public:
    // The plan's files are reached in the two folders given, which outlive this, as do the
    // maker, the plan and the tracker; the tracker's stop request stops the copies too.
    CopiesAhead(const CopyMaker& maker, const OpenFolder& source, const OpenFolder& target,
                const SortPlan& plan, int inFlight, const SortProgressTracker& progress);
    // Stops the copies still going and waits for them; what was not taken is dropped.
    ~CopiesAhead();
    CopiesAhead(const CopiesAhead&) = delete;
    CopiesAhead& operator=(const CopiesAhead&) = delete;

    // The copy of the plan's file index, taken in order from 0, once it is made; meanwhile the
    // bytes of it copied so far go to the tracker. Throws what making it threw. A copy onto a
    // file system that may write a name before the data is flushed first, together with the
    // copies after it made meanwhile, which later calls return.
    std::unique_ptr<PreparedCopy> take(std::size_t index, SortProgressTracker& progress);

private:
    // Made copies waiting for their names hold two descriptors each, and no buffer; so many let
    // the threads run on while the run names the files before them one at a time.
    static constexpr std::size_t kFilesAhead = 64;

    struct Made;
    struct Slot;
    class SlotWatch;

    void work();
    // Stops the copies still going and waits for their threads; the copies named ahead of the
    // run lose their names.
    void stop();
    Made make(std::size_t index, Slot& slot) const;
    bool namesDifferBeyondCase() const;
    Made takeOut(std::size_t index, std::unique_lock<std::mutex>& lock, qint64& copied);
    std::size_t awaitedAfter(std::size_t wanted) const;
    void takeBatchAfter(std::size_t first, PreparedCopy& copy, qint64 copied,
                        SortProgressTracker& progress);

    const CopyMaker& maker_;
    const OpenFolder& source_;
    const OpenFolder& target_;
    const SortPlan& plan_;
    const SortProgressTracker& progress_;
    // Whether no two of the plan's names differ only in case; asked from any thread.
    mutable std::once_flag foldedOnce_;
    mutable bool namesDifferBeyondCase_ = false;  // set once, under foldedOnce_
    bool namesAsMade_;  // whether plain copies take free names in their threads
    // Guards every field below it but the atomics, and each slot's copy made: a thread makes its
    // copy unlocked, in values of its own, and hands it over to the slot under the lock.
    std::mutex mutex_;
    std::condition_variable made_;  // the run waits for its file here
    std::condition_variable room_;  // the threads wait here for files to start on
    // File i in slot i % kFilesAhead; the vector itself is fixed once the threads start.
    std::vector<std::unique_ptr<Slot>> slots_;
    std::size_t next_ = 0;   // the next file a thread starts on; every one before it is started
    std::size_t end_;        // none from here on is: the plan's end, or just after a failure
    std::size_t taken_ = 0;  // the files the run has taken
    // The file the run waits for, if any: a thread wakes it only with that file's copy, since
    // with a file handed over every few microseconds a wake-up for each would cost more.
    static constexpr std::size_t kNone = std::size_t(-1);
    std::size_t awaited_ = kNone;
    int threadsWaiting_ = 0;
    bool stopping_ = false;
    std::atomic<bool> abandoned_ = false;  // the run is over: copies still going stop; no lock
    std::vector<std::jthread> threads_;
    std::deque<std::unique_ptr<PreparedCopy>> flushed_;  // taken and flushed; the run's alone
};

// Whether the plan's copies into that folder are made ahead even one at a time, so that their
// names wait for one flush a batch: onto a file system that may write a name before the data,
// for more than one file that is not renamed.
bool namesInBatches(const SortPlan& plan, const OpenFolder& target);

}  // namespace runtime
