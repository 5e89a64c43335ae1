// One command as its window lives it: the run in its thread, the window painted but deaf, a
// progress window for a long run, a stop when the user cancels or the program ends, the window
// given back when a cancelled run is held by a server, and the desktop told of a long run's end
// behind the window.
#pragma once

#include "desktop_notifier.h"
#include "runtime/files/folders/folder_contents.h"
#include "runtime/files/sort/command_job.h"
#include "withdrawn_jobs.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class QEventLoop;
class QWidget;

namespace runtime {

class ProgressWindow;

class CommandSession : public QObject {
public:
    // onEnd hears of the command's end once its run has ended: just before run() returns, the
    // progress window closed, or for a run withdrawn on a cancel, whenever it ends.
    CommandSession(QWidget* window, const DriveTable& drives, const CommandJob::MakeRun& makeRun,
                   WithdrawnJobs::OnEnd onEnd = {});
    ~CommandSession() override;
    CommandSession(const CommandSession&) = delete;
    CommandSession& operator=(const CommandSession&) = delete;

    // Runs the command and returns once it has ended, the progress window closed; first, where
    // a command cancelled before is still held by its server, waits for it, saying so. Meanwhile
    // the window is painted but takes no input, and no handler runs: what is aimed at them is
    // dropped. Closing the window or ending the desktop session cancels the command, and the
    // run still ends safely before this returns. A run that has not stopped within a moment of
    // a cancel is withdrawn: this returns, and the run ends on its own once its call returns.
    // A failure is logged on standard error.
    CommandOutcome run();
    // After run(): the first failure.
    const std::optional<RuntimeError>& failure() const { return failure_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchTheProgram();
    bool waitForWithdrawn(QEventLoop& loop);
    void runJob(QEventLoop& loop);
    void endJob();
    std::vector<FolderContents::Quiet> quietFoldersChanged() const;
    void cancel();
    void withdrawIfStuck();
    void showProgressWindow();
    void updateProgressWindow();
    void closeProgressWindow();
    EndedCommand ended() const;

    QPointer<QWidget> window_;
    const DriveTable& drives_;
    std::unique_ptr<CommandJob> job_;
    const CommandKind kind_;
    WithdrawnJobs::OnEnd onEnd_;
    QEventLoop* loop_ = nullptr;
    QElapsedTimer clock_;
    QTimer showSoon_;
    QTimer repaint_;
    QTimer withdrawSoon_;
    bool cancelled_ = false;
    bool waiting_ = false;
    bool withdrawn_ = false;
    std::optional<RuntimeError> failure_;
    CommandOutcome outcome_ = CommandOutcome::Cancelled;
    std::unique_ptr<ProgressWindow> progressWindow_;
};

}  // namespace runtime
