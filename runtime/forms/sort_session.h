// One Sort as its window lives it: the run in its thread, the window painted but deaf, a
// progress window for a long run, a stop when the user cancels or the program ends, and the
// desktop told of a long run's end behind the window.
#pragma once

#include "desktop_notifier.h"
#include "runtime/files/folders/folder_contents.h"
#include "runtime/files/sort/sort_job.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

class QWidget;

namespace runtime {

class ProgressWindow;

class SortSession : public QObject {
public:
    SortSession(QWidget* window, const DriveTable& drives, SortPlan plan);
    // A session that takes back the command the log records.
    SortSession(QWidget* window, const DriveTable& drives, std::shared_ptr<const UndoLog> takeBack);
    ~SortSession() override;
    SortSession(const SortSession&) = delete;
    SortSession& operator=(const SortSession&) = delete;

    // Runs the plan and returns once it has ended, the progress window closed. Meanwhile the
    // window is painted but takes no input, and no handler runs: what is aimed at them is
    // dropped. Closing the window or ending the desktop session cancels the sort, and the run
    // still ends safely before this returns.
    SortOutcome run();
    // After run(): what the sort did, to be taken back; the files a take-back could not take back.
    std::shared_ptr<const UndoLog> log() const { return job_.log(); }
    std::vector<QString> refused() const { return job_.refused(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchTheProgram();
    std::vector<FolderContents::Quiet> quietFoldersChanged() const;
    void showProgressWindow();
    void updateProgressWindow();
    EndedCommand ended() const;

    QPointer<QWidget> window_;
    const DriveTable& drives_;
    SortJob job_;
    QElapsedTimer clock_;
    QTimer showSoon_;
    QTimer repaint_;
    std::unique_ptr<ProgressWindow> progressWindow_;
};

}  // namespace runtime
