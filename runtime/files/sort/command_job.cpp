// A command's run on a QThread, its reports left under a lock, its end signalled.
#include "runtime/files/sort/command_job.h"

#include <QThread>

#include <exception>
#include <utility>

namespace runtime {
namespace {

std::shared_ptr<UndoLog> recordFor(CommandKind kind)
{
    switch (kind) {
        case CommandKind::Sort:
            return std::make_shared<UndoLog>(UndoLog::Command::Sort);
        case CommandKind::Delete:
            return std::make_shared<UndoLog>(UndoLog::Command::Delete);
        case CommandKind::TakeBack:
            break;
    }
    return nullptr;  // a take-back is itself taken back by no one
}

}  // namespace

CommandJob::CommandJob(const DriveTable& drives, const MakeRun& makeRun, QObject* parent)
    : QObject(parent),
      drives_(drives),
      run_(makeRun(drives_)),
      kind_(run_->kind()),
      foldersChanged_(run_->foldersChanged()),
      log_(recordFor(kind_))
{
    const int files = run_->files();
    board_.update([files](SortProgress& progress) { progress.files = files; });
    run_->watch({&board_, &cancel_, log_.get()});
}

CommandJob::~CommandJob()
{
    cancel();
    wait();
}

void CommandJob::start()
{
    thread_.reset(QThread::create([this] { work(); }));
    // Emitted in the job's thread as its last act; the receivers live in the UI thread.
    connect(thread_.get(), &QThread::finished, this, &CommandJob::finished);
    thread_->start();
}

void CommandJob::cancel()
{
    cancel_.store(true, std::memory_order_relaxed);
}

bool CommandJob::wait(QDeadlineTimer deadline)
{
    return !thread_ || thread_->wait(deadline);
}

bool CommandJob::isRunning() const
{
    return thread_ && !thread_->isFinished();
}

CommandOutcome CommandJob::outcome() const
{
    const std::lock_guard lock(mutex_);
    if (failure_) {
        return CommandOutcome::Failed;
    }
    return cancelled_ ? CommandOutcome::Cancelled : CommandOutcome::Done;
}

std::optional<RuntimeError> CommandJob::failure() const
{
    const std::lock_guard lock(mutex_);
    return failure_;
}

std::shared_ptr<const UndoLog> CommandJob::log() const
{
    const std::lock_guard lock(mutex_);
    return ended_ ? log_ : nullptr;
}

std::vector<QString> CommandJob::refused() const
{
    const std::lock_guard lock(mutex_);
    return refused_;
}

// Nothing may leave the thread: what escapes the run (out of memory, say) is kept as its
// failure, for the user to hear of.
void CommandJob::work()
{
    std::optional<RuntimeError> escaped;
    try {
        run_->run();
    } catch (const std::exception& error) {
        escaped = RuntimeError(ErrorNumber::Internal, QString::fromLocal8Bit(error.what()),
                               Refusal::Unexpected);
    }
    const std::lock_guard lock(mutex_);
    failure_ = escaped ? escaped : run_->failure();
    cancelled_ = run_->cancelled();
    refused_ = run_->refused();
    ended_ = true;
}

}  // namespace runtime
