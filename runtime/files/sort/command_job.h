// One command's run in a thread of its own, so that the window stays painted while it works:
// the Sort's, the Delete's or the take-back's, each a CommandRun.
#pragma once

#include "runtime/files/copy/undo_log.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/sort/command_run.h"
#include "runtime/files/sort/sort_progress.h"

#include <QDeadlineTimer>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;

namespace runtime {

enum class CommandOutcome { Done, Failed, Cancelled };

// Owned and driven by the UI thread; only the run itself happens in the job's thread. The job
// works on its own copy of the drive table, which the UI thread may change meanwhile, and the
// record of what a Sort or a Delete changed listens to its run, for Ctrl+Z.
class CommandJob : public QObject {
    Q_OBJECT

public:
    // Makes the run on the job's copy of the drive table, which outlives it.
    using MakeRun = std::function<std::unique_ptr<CommandRun>(const DriveTable& drives)>;

    CommandJob(const DriveTable& drives, const MakeRun& makeRun, QObject* parent = nullptr);
    // Cancels a run still going and waits for its safe end.
    ~CommandJob() override;

    void start();
    // Asks the run to stop between two pieces of work; it then ends as after a failure.
    void cancel();
    // Blocks until the run has ended, or the deadline has passed; returns whether it has ended.
    bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    bool isRunning() const;
    // Unchanged while the run goes on: the UI thread may ask at any time.
    CommandKind kind() const { return kind_; }
    FoldersChanged foldersChanged() const { return foldersChanged_; }

    // The latest report of the run, for the UI thread to look at when it repaints: a queued
    // signal a report would cost each small file a heap event and a wake-up.
    SortProgress progress() const { return board_.snapshot(); }
    // After the run has ended (finished() and wait()): how, and its first failure.
    CommandOutcome outcome() const;
    std::optional<RuntimeError> failure() const;
    // After a Sort or a Delete: what it did, to be taken back. After a take-back: nothing.
    std::shared_ptr<const UndoLog> log() const;
    // After a take-back: the files it could not take back.
    std::vector<QString> refused() const;

Q_SIGNALS:
    // Queued to the UI thread once the run has ended.
    void finished();

private:
    void work();

    const DriveTable drives_;
    const std::unique_ptr<CommandRun> run_;
    const CommandKind kind_;
    const FoldersChanged foldersChanged_;
    // Written by the run alone until it has ended.
    const std::shared_ptr<UndoLog> log_;
    std::atomic<bool> cancel_ = false;
    SortProgressBoard board_;
    // Guards how the run ended. A lock of our own rather than Qt's word that the thread has
    // finished, so that ThreadSanitizer sees the order too.
    mutable std::mutex mutex_;
    std::optional<RuntimeError> failure_;
    bool cancelled_ = false;
    bool ended_ = false;
    std::vector<QString> refused_;
    std::unique_ptr<QThread> thread_;
};

}  // namespace runtime
