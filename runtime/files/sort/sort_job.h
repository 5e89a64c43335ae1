// One Sort's run in a thread of its own, so that the window stays painted while it copies.
#pragma once

#include "runtime/files/copy/undo_log.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/sort/sort_plan.h"
#include "runtime/files/sort/sort_progress.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;

namespace runtime {

enum class SortOutcome { Sorted, Failed, Cancelled };

// Owned and driven by the UI thread; only the run itself happens in the job's thread. The job
// works on its own copy of the drive table, which the UI thread may change meanwhile.
class SortJob : public QObject {
    Q_OBJECT

public:
    SortJob(const DriveTable& drives, SortPlan plan, QObject* parent = nullptr);
    // A job that takes back the command the log records, with the same progress and cancel.
    SortJob(const DriveTable& drives, std::shared_ptr<const UndoLog> takeBack,
            QObject* parent = nullptr);
    // Cancels a run still going and waits for its safe end.
    ~SortJob() override;

    void start();
    // Asks the run to stop between two pieces of work; it then ends as after a failure.
    void cancel();
    // Blocks until the run has ended.
    void wait();
    bool isRunning() const;
    const SortPlan& plan() const { return plan_; }

    // The latest report of the run, for the UI thread to look at when it repaints: a queued
    // signal a report would cost each small file a heap event and a wake-up.
    SortProgress progress() const { return board_.snapshot(); }
    // After the run has ended (finished() and wait()): how, and its first failure.
    SortOutcome outcome() const;
    std::optional<RuntimeError> failure() const;
    // After a sort: what it did, to be taken back. After a take-back: nothing.
    std::shared_ptr<const UndoLog> log() const;
    // After a take-back: the files it could not take back.
    std::vector<QString> refused() const;
    bool takesBack() const { return takeBack_ != nullptr; }

Q_SIGNALS:
    // Queued to the UI thread once the run has ended.
    void finished();

private:
    void work();

    const DriveTable drives_;
    const SortPlan plan_;
    const std::shared_ptr<const UndoLog> takeBack_;
    std::atomic<bool> cancel_ = false;
    SortProgressBoard board_;
    // Guards how the run ended. A lock of our own rather than Qt's word that the thread has
    // finished, so that ThreadSanitizer sees the order too.
    mutable std::mutex mutex_;
    std::optional<RuntimeError> failure_;
    bool cancelled_ = false;
    std::shared_ptr<const UndoLog> log_;
    std::vector<QString> refused_;
    std::unique_ptr<QThread> thread_;
};

}  // namespace runtime
