// The command's own event loop: it delivers paints, timers and the progress window's input while
// the run goes on in its thread, and ends when the run has ended or been withdrawn.
#include "command_session.h"

#include "error_report.h"
#include "handler_depth.h"
#include "input_drop.h"
#include "progress_window.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/drives/folder_answering.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/folders/folder_watch.h"
#include "runtime/files/paths/display_form.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSessionManager>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <utility>

namespace runtime {
namespace {

// A quick command shows no window, so nothing flashes.
constexpr int kProgressWindowDelayMs = 500;
constexpr int kRepaintIntervalMs = 100;
// A run that has not stopped this long after a cancel waits on a server: the window goes on.
constexpr int kWithdrawAfterMs = 700;

}  // namespace

CommandSession::CommandSession(QWidget* window, const DriveTable& drives,
                               const CommandJob::MakeRun& makeRun, WithdrawnJobs::OnEnd onEnd)
    : window_(window),
      drives_(drives),
      job_(std::make_unique<CommandJob>(drives, makeRun)),
      kind_(job_->kind()),
      onEnd_(std::move(onEnd))
{
    watchTheProgram();
}

// The progress window's timers, and a cancel when the program or the desktop session ends.
void CommandSession::watchTheProgram()
{
    showSoon_.setSingleShot(true);
    showSoon_.setInterval(kProgressWindowDelayMs);
    repaint_.setInterval(kRepaintIntervalMs);
    withdrawSoon_.setSingleShot(true);
    withdrawSoon_.setInterval(kWithdrawAfterMs);
    connect(&showSoon_, &QTimer::timeout, this, &CommandSession::showProgressWindow);
    connect(&repaint_, &QTimer::timeout, this, &CommandSession::updateProgressWindow);
    connect(&withdrawSoon_, &QTimer::timeout, this, &CommandSession::withdrawIfStuck);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (job_) {
            job_->cancel();
        }
    });
    if (auto* application = qobject_cast<QGuiApplication*>(qApp)) {
        connect(application, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
            if (job_) {
                job_->cancel();
            }
        });
    }
}

CommandSession::~CommandSession() = default;

CommandOutcome CommandSession::run()
{
    const HandlerDepth::Held noHandlers;
    const InputDrop noInput(window_);
    window_->installEventFilter(this);
    QEventLoop loop;
    loop_ = &loop;
    clock_.start();
    if (waitForWithdrawn(loop)) {
        runJob(loop);
    }
    loop_ = nullptr;
    showSoon_.stop();
    repaint_.stop();
    withdrawSoon_.stop();
    closeProgressWindow();
    window_->removeEventFilter(this);
    // Input that came in during the run and is still on its way goes the same way as the rest.
    QCoreApplication::processEvents();
    if (job_ && onEnd_) {
        onEnd_(*job_);  // not withdrawn: ended
    }
    return outcome_;
}

// False where the user cancelled the command while it waited: it never began.
bool CommandSession::waitForWithdrawn(QEventLoop& loop)
{
    WithdrawnJobs& withdrawn = WithdrawnJobs::instance();
    if (withdrawn.empty()) {
        return true;
    }
    waiting_ = true;
    const QMetaObject::Connection ended =
        connect(&withdrawn, &WithdrawnJobs::allEnded, &loop, &QEventLoop::quit);
    showProgressWindow();
    loop.exec();
    disconnect(ended);
    waiting_ = false;
    // The loop ends early only when the program is ending, or the user cancelled.
    return !cancelled_ && withdrawn.empty();
}

void CommandSession::runJob(QEventLoop& loop)
{
    const FolderWatch::Hold listsLookAfterwards;
    const std::vector<FolderContents::Quiet> listsReadAfterwards = quietFoldersChanged();
    connect(job_.get(), &CommandJob::finished, &loop, &QEventLoop::quit);
    job_->start();
    if (progressWindow_) {
        repaint_.start();  // shown already while it waited
    } else {
        showSoon_.start();
    }
    loop.exec();
    if (!withdrawn_ && job_->isRunning()) {
        // The program is ending: the run stops, safely, first, unless it is held by a server.
        job_->cancel();
        withdrawn_ = !job_->wait(QDeadlineTimer(kWithdrawAfterMs));
    }
    if (withdrawn_ && job_->isRunning()) {
        const EndedCommand end = ended();
        WithdrawnJobs::instance().keep(std::move(job_), std::move(onEnd_));
        outcome_ = CommandOutcome::Cancelled;
        DesktopNotifier(window_).commandEnded(end);
        return;
    }
    endJob();
}

void CommandSession::endJob()
{
    job_->wait();
    outcome_ = job_->outcome();
    failure_ = job_->failure();
    if (failure_) {
        logFailure(*failure_, kind_);
    }
    DesktopNotifier(window_).commandEnded(ended());
}

// How the run ended, for the desktop: a take-back's files done are those it took back.
EndedCommand CommandSession::ended() const
{
    const SortProgress progress = job_->progress();
    EndedCommand end;
    end.kind = kind_;
    end.filesDone = progress.filesDone;
    if (kind_ == CommandKind::TakeBack) {
        end.filesDone = std::max(0, end.filesDone - static_cast<int>(job_->refused().size()));
    }
    if (withdrawn_ || job_->outcome() != CommandOutcome::Done) {
        end.stoppedAt = displayForm(progress.name);
    }
    end.ran = std::chrono::milliseconds(clock_.elapsed());
    return end;
}

// The folders the command adds its files to, or takes them from, that a list shows: where it
// changes at least as many entries as the folder holds, their lists read it again afterwards
// instead of taking an event for each.
std::vector<FolderContents::Quiet> CommandSession::quietFoldersChanged() const
{
    const FoldersChanged changed = job_->foldersChanged();
    std::vector<FolderContents::Quiet> quieted;
    for (const QString& folder : changed.folders) {
        std::optional<HostPath> host;
        try {
            host = drives_.onReadyDrive(folder);
        } catch (const RuntimeError&) {
            // A folder no path leads to: the run meets the same fault and reports it.
        }
        // Quieting a folder watches it anew by its path, which a share's server may never
        // answer: there the list takes the events instead.
        if (!host || answeringOf(host->native) == Answering::MayHang) {
            continue;
        }
        std::shared_ptr<FolderContents> contents = FolderContents::shownNow(host->native);
        if (contents && contents->entriesRead() <= changed.files) {
            quieted.emplace_back(std::move(contents));
        }
    }
    return quieted;
}

void CommandSession::cancel()
{
    cancelled_ = true;
    if (waiting_) {
        loop_->quit();
        return;
    }
    job_->cancel();
    if (!withdrawSoon_.isActive()) {
        withdrawSoon_.start();
    }
}

void CommandSession::withdrawIfStuck()
{
    if (loop_ != nullptr && job_ && job_->isRunning()) {
        withdrawn_ = true;
        loop_->quit();
    }
}

// Closing the window (Alt+F4) stops the command; the window closes, and the program may end,
// once the run has ended or has been withdrawn.
bool CommandSession::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Close) {
        cancel();
        if (progressWindow_) {
            progressWindow_->hide();
        }
    }
    return QObject::eventFilter(watched, event);
}

void CommandSession::showProgressWindow()
{
    progressWindow_ = std::make_unique<ProgressWindow>(window_, kind_);
    connect(progressWindow_.get(), &ProgressWindow::cancelRequested, this, &CommandSession::cancel);
    updateProgressWindow();
    progressWindow_->show();
    repaint_.start();
}

void CommandSession::updateProgressWindow()
{
    if (!progressWindow_ || !job_) {
        return;
    }
    if (waiting_) {
        progressWindow_->showWaiting();
    } else {
        progressWindow_->showProgress(job_->progress(), clock_.elapsed());
    }
}

// The focus the progress window had goes back to the window, as a window manager would give it;
// with none (a bare X server), it would go nowhere.
void CommandSession::closeProgressWindow()
{
    const bool focusBack = progressWindow_ && progressWindow_->isActiveWindow();
    progressWindow_.reset();
    if (focusBack) {
        window_->activateWindow();
    }
}

}  // namespace runtime
