// The Sort's own event loop: it delivers paints, timers and the progress window's input while
// the run goes on in its thread, and ends when the run has ended.
#include "sort_session.h"

#include "handler_depth.h"
#include "input_drop.h"
#include "progress_window.h"
#include "runtime/files/drives/drive_table.h"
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

// A quick sort shows no window, so nothing flashes.
constexpr int kProgressWindowDelayMs = 500;
constexpr int kRepaintIntervalMs = 100;

}  // namespace

SortSession::SortSession(QWidget* window, const DriveTable& drives, SortPlan plan)
    : window_(window), drives_(drives), job_(drives, std::move(plan))
{
    watchTheProgram();
}

SortSession::SortSession(QWidget* window, const DriveTable& drives,
                         std::shared_ptr<const UndoLog> takeBack)
    : window_(window), drives_(drives), job_(drives, std::move(takeBack))
{
    watchTheProgram();
}

// The progress window's timers, and a cancel when the program or the desktop session ends.
void SortSession::watchTheProgram()
{
    showSoon_.setSingleShot(true);
    showSoon_.setInterval(kProgressWindowDelayMs);
    repaint_.setInterval(kRepaintIntervalMs);
    connect(&showSoon_, &QTimer::timeout, this, &SortSession::showProgressWindow);
    connect(&repaint_, &QTimer::timeout, this, &SortSession::updateProgressWindow);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { job_.cancel(); });
    if (auto* application = qobject_cast<QGuiApplication*>(qApp)) {
        connect(application, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { job_.cancel(); });
    }
}

SortSession::~SortSession() = default;

SortOutcome SortSession::run()
{
    const HandlerDepth::Held noHandlers;
    const InputDrop noInput(window_);
    const FolderWatch::Hold listsLookAfterwards;
    const std::vector<FolderContents::Quiet> listsReadAfterwards = quietFoldersChanged();
    window_->installEventFilter(this);
    QEventLoop loop;
    connect(&job_, &SortJob::finished, &loop, &QEventLoop::quit);
    clock_.start();
    job_.start();
    showSoon_.start();
    loop.exec();
    // The loop ends early only when the program is ending: the run stops, safely, first.
    if (job_.isRunning()) {
        job_.cancel();
    }
    job_.wait();
    const EndedCommand end = ended();
    showSoon_.stop();
    repaint_.stop();
    // The focus the progress window had goes back to the window, as a window manager would give
    // it; with none (a bare X server), it would go nowhere.
    const bool focusBack = progressWindow_ && progressWindow_->isActiveWindow();
    progressWindow_.reset();
    if (focusBack) {
        window_->activateWindow();
    }
    window_->removeEventFilter(this);
    // Input that came in during the run and is still on its way goes the same way as the rest.
    QCoreApplication::processEvents();
    DesktopNotifier(window_).commandEnded(end);
    return job_.outcome();
}

// How the run ended, for the desktop: a take-back's files done are those it took back.
EndedCommand SortSession::ended() const
{
    const SortProgress progress = job_.progress();
    EndedCommand end;
    end.kind = job_.takesBack() ? CommandKind::TakeBack : CommandKind::Sort;
    end.filesDone = progress.filesDone;
    if (job_.takesBack()) {
        end.filesDone = std::max(0, end.filesDone - static_cast<int>(job_.refused().size()));
    }
    if (job_.outcome() != SortOutcome::Sorted) {
        end.stoppedAt = displayForm(progress.name);
    }
    end.ran = std::chrono::milliseconds(clock_.elapsed());
    return end;
}

// The folders the sort adds its files to, or takes them from, that a list shows: where the sort
// changes at least as many entries as the folder holds, their lists read it again afterwards
// instead of taking an event for each.
std::vector<FolderContents::Quiet> SortSession::quietFoldersChanged() const
{
    if (job_.takesBack()) {
        return {};  // its changes reach the lists as events, as a Delete's do
    }
    const SortPlan& plan = job_.plan();
    std::vector<QString> changed{plan.targetFolder};
    if (plan.mode == SortMode::Move && plan.sourceFolder != plan.targetFolder) {
        changed.push_back(plan.sourceFolder);
    }
    std::vector<FolderContents::Quiet> quieted;
    for (const QString& folder : changed) {
        std::optional<HostPath> host;
        try {
            host = drives_.onReadyDrive(folder);
        } catch (const RuntimeError&) {
            // A folder no path leads to: the run meets the same fault and reports it.
        }
        if (!host) {
            continue;
        }
        std::shared_ptr<FolderContents> contents = FolderContents::shownNow(host->native);
        if (contents && contents->entriesRead() <= plan.names.size()) {
            quieted.emplace_back(std::move(contents));
        }
    }
    return quieted;
}

// Closing the window (Alt+F4) stops the sort; the window closes, and the program may end, only
// once the run has ended.
bool SortSession::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Close) {
        job_.cancel();
        if (progressWindow_) {
            progressWindow_->hide();
        }
    }
    return QObject::eventFilter(watched, event);
}

void SortSession::showProgressWindow()
{
    progressWindow_ = std::make_unique<ProgressWindow>(
        window_,
        job_.takesBack() ? ProgressWindow::Command::TakeBack : ProgressWindow::Command::Sort);
    connect(progressWindow_.get(), &ProgressWindow::cancelRequested, this,
            [this] { job_.cancel(); });
    updateProgressWindow();
    progressWindow_->show();
    repaint_.start();
}

void SortSession::updateProgressWindow()
{
    if (progressWindow_) {
        progressWindow_->showProgress(job_.progress(), clock_.elapsed());
    }
}

}  // namespace runtime
