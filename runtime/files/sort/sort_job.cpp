// The Sort's run on a QThread, its reports left under a lock, its end signalled.
#include "runtime/files/sort/sort_job.h"

#include "runtime/files/sort/sort_run.h"
#include "runtime/files/sort/take_back_run.h"

#include <QThread>

#include <exception>
#include <utility>

namespace runtime {
namespace {

// Runs a sort or a take-back, reporting to the board and stopping on the flag. Nothing may leave
// the thread: what escapes the run (out of memory, say) is returned, for the user to hear of.
template <typename Run>
std::optional<RuntimeError> runWatched(Run& run, SortProgressBoard* board,
                                       const std::atomic<bool>* cancel)
{
    run.watch(board, cancel);
    try {
        run.run();
    } catch (const std::exception& error) {
        return RuntimeError(ErrorNumber::Internal, QString::fromLocal8Bit(error.what()),
                            Refusal::Unexpected);
    }
    return std::nullopt;
}

}  // namespace

SortJob::SortJob(const DriveTable& drives, SortPlan plan, QObject* parent)
    : QObject(parent), drives_(drives), plan_(std::move(plan))
{
    const int files = static_cast<int>(plan_.names.size());
    board_.update([files](SortProgress& progress) { progress.files = files; });
}

SortJob::SortJob(const DriveTable& drives, std::shared_ptr<const UndoLog> takeBack, QObject* parent)
    : QObject(parent), drives_(drives), takeBack_(std::move(takeBack))
{
    const int files = static_cast<int>(takeBack_->steps().size());
    board_.update([files](SortProgress& progress) { progress.files = files; });
}

SortJob::~SortJob()
{
    cancel();
    wait();
}

void SortJob::start()
{
    thread_.reset(QThread::create([this] { work(); }));
    // Emitted in the job's thread as its last act; the receivers live in the UI thread.
    connect(thread_.get(), &QThread::finished, this, &SortJob::finished);
    thread_->start();
}

void SortJob::cancel()
{
    cancel_.store(true, std::memory_order_relaxed);
}

void SortJob::wait()
{
    if (thread_) {
        thread_->wait();
    }
}

bool SortJob::isRunning() const
{
    return thread_ && !thread_->isFinished();
}

SortOutcome SortJob::outcome() const
{
    const std::lock_guard lock(mutex_);
    if (failure_) {
        return SortOutcome::Failed;
    }
    return cancelled_ ? SortOutcome::Cancelled : SortOutcome::Sorted;
}

std::optional<RuntimeError> SortJob::failure() const
{
    const std::lock_guard lock(mutex_);
    return failure_;
}

std::shared_ptr<const UndoLog> SortJob::log() const
{
    const std::lock_guard lock(mutex_);
    return log_;
}

std::vector<QString> SortJob::refused() const
{
    const std::lock_guard lock(mutex_);
    return refused_;
}

void SortJob::work()
{
    if (takeBack_) {
        TakeBackRun run(*takeBack_);
        std::optional<RuntimeError> failure = runWatched(run, &board_, &cancel_);
        const std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
        cancelled_ = run.cancelled();
        refused_ = run.refused();
        return;
    }
    SortRun run(drives_, plan_);
    std::optional<RuntimeError> failure = runWatched(run, &board_, &cancel_);
    if (!failure) {
        failure = run.failure();
    }
    const std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
    cancelled_ = run.cancelled();
    log_ = run.log();
}

}  // namespace runtime
