// Turning what a run does (a file begins, a piece of it is copied, a file is done) into the
// Sort's progress, and carrying a request to stop down to the copy.
#pragma once

#include "copy_watch.h"
#include "sort_plan.h"
#include "sort_progress.h"

#include <atomic>
#include <vector>

namespace runtime {

class DriveTable;

class SortProgressTracker : public CopyWatch {
public:
    // With no sink nothing is reported; with no flag nothing stops.
    SortProgressTracker(SortProgressSink sink, const std::atomic<bool>* cancel);

    // Looks at what the whole sort weighs: each source's size for copies, nothing for a move
    // within one file system, whose renames are instant and count as files. A source that
    // cannot be looked at weighs nothing here; the run meets its fault when it gets there.
    void measure(const DriveTable& drives, const SortPlan& plan);
    // Throws CopyCancelled once a stop has been asked for.
    void checkCancelled() const;

    void beginFile(int index, const QString& name);
    void endFile();
    void beginFinishing();

    void copied(qint64 bytes) override;
    bool stopRequested() const override;

private:
    void report() const;

    SortProgressSink sink_;
    const std::atomic<bool>* const cancel_;
    std::vector<qint64> sizes_;  // each file's weight in bytes, while bytes are counted
    qint64 doneBefore_ = 0;      // the bytes of the files done
    SortProgress progress_;
};

}  // namespace runtime
