// Turning what a run does (a file begins, a piece of it is copied, a file is done) into the
// Sort's progress, and carrying a request to stop down to the copy.
#pragma once

#include "runtime/files/copy/copy_watch.h"
#include "runtime/files/sort/sort_plan.h"
#include "runtime/files/sort/sort_progress.h"

#include <atomic>
#include <stop_token>
#include <thread>

namespace runtime {

class DriveTable;

class SortProgressTracker : public CopyWatch {
public:
    // With no board nothing is reported; with no flag nothing stops.
    SortProgressTracker(SortProgressBoard* board, const std::atomic<bool>* cancel);
    // Stops a measure still going, and waits for it.
    ~SortProgressTracker();
    SortProgressTracker(const SortProgressTracker&) = delete;
    SortProgressTracker& operator=(const SortProgressTracker&) = delete;

    // Starts finding out what the whole sort weighs: for copies the sum of the sources' sizes,
    // looked at in a thread of its own once the run has gone on for a quarter of a second, so
    // that the run goes on meanwhile and a quick sort pays nothing for a total that no window
    // shows; for a move within one file system nothing, its renames being instant and counted
    // as files. The drive table and the plan outlive the tracker.
    void measure(const DriveTable& drives, const SortPlan& plan);
    // Throws CopyCancelled once a stop has been asked for.
    void checkCancelled() const;

    void beginFile(int index, const QString& name);
    void endFile();
    void beginFinishing();

    void copied(qint64 bytes) override;
    bool stopRequested() const override;

private:
    void measureSizes(const std::stop_token& stop, const DriveTable& drives, const SortPlan& plan);
    template <typename Change>
    void report(Change&& change);

    SortProgressBoard* const board_;
    const std::atomic<bool>* const cancel_;
    // Kept by the run's thread alone; the measuring thread only writes the total to the board.
    qint64 doneBefore_ = 0;  // the bytes of the files done
    qint64 fileBytes_ = 0;   // the bytes of the current file copied so far
    std::jthread measuring_;
};

}  // namespace runtime
