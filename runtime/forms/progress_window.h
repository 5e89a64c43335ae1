// The window over Form1 while a long Sort, Delete or take-back runs: which file, how far, how
// fast, and Cancel.
#pragma once

#include "runtime/files/sort/command_run.h"
#include "runtime/files/sort/sort_progress.h"

#include <QDialog>

#include <deque>

class QLabel;
class QProgressBar;
class QPushButton;

namespace runtime {

// Modal to its owner. It shows the values it is given and asks for nothing: Cancel, Esc and
// the title bar's close button all emit cancelRequested(), and whoever runs the sort closes
// the window once the sort has stopped.
class ProgressWindow : public QDialog {
    Q_OBJECT

public:
    // command: what the window says it is doing with each file.
    explicit ProgressWindow(QWidget* owner, CommandKind command = CommandKind::Sort);

    // The run's latest report, elapsedMs after the sort began.
    void showProgress(const SortProgress& progress, qint64 elapsedMs);
    // The command has not begun: it waits for one cancelled before it, whose run is still held
    // by a server that does not answer.
    void showWaiting();

    QLabel* const lblFile;
    QLabel* const lblCount;
    QProgressBar* const barSort;
    QLabel* const lblBytes;
    QLabel* const lblTimeLeft;
    QPushButton* const cmdCancel;

Q_SIGNALS:
    void cancelRequested();

public:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Sample {
        qint64 ms;
        qint64 done;
    };
    // Done per second over the last few seconds, so a stall shows soon; none yet at first.
    double rate(const Sample& now);
    void requestCancel();

    const CommandKind command_;
    std::deque<Sample> samples_;
    bool stopping_ = false;
};

}  // namespace runtime
