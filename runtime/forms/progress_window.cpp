// The progress window's controls, and its figures: sizes in the Russian style, the speed over
// the last seconds, and the time left at that speed.
#include "progress_window.h"

#include "message_box.h"

#include "runtime/files/paths/display_form.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace runtime {
namespace {

// The bar counts in thousandths of the whole, since its range is an int and a byte total may not
// fit in one.
constexpr int kBarSteps = 1000;
constexpr qint64 kRateWindowMs = 3000;
constexpr int kWindowWidth = 440;

QLocale russian()
{
    return QLocale(QLocale::Russian, QLocale::Russia);
}

QString sizeText(qint64 bytes)
{
    return russian().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString duration(double seconds)
{
    // Rounded up, so a remaining fraction of a second shows as 1 and not 0. 59.2 becomes 60 and
    // reads "1 мин 0 с"; 3725 reads "1 ч 2 мин", its 5 seconds dropped.
    const qint64 whole = std::llround(std::ceil(seconds));
    if (whole < 60) {
        return QStringLiteral("%1 с").arg(whole);
    }
    if (whole < 3600) {
        return QStringLiteral("%1 мин %2 с").arg(whole / 60).arg(whole % 60);
    }
    return QStringLiteral("%1 ч %2 мин").arg(whole / 3600).arg(whole % 3600 / 60);
}

QString doingText(CommandKind command)
{
    // There is no default, so a compiler can warn when a new command is not handled. The return
    // after the switch serves Sort.
    switch (command) {
        case CommandKind::TakeBack:
            return QStringLiteral("Возвращаю: %1");
        case CommandKind::Delete:
            return QStringLiteral("Удаляю: %1");
        case CommandKind::Sort:
            break;
    }
    return QStringLiteral("Сортирую: %1");
}

}  // namespace

ProgressWindow::ProgressWindow(QWidget* owner, CommandKind command)
    : QDialog(owner),
      lblFile(new QLabel(this)),
      lblCount(new QLabel(this)),
      barSort(new QProgressBar(this)),
      lblBytes(new QLabel(this)),
      lblTimeLeft(new QLabel(this)),
      cmdCancel(new QPushButton(QStringLiteral("Отмена"), this)),
      command_(command)
{
    setObjectName(QStringLiteral("ProgressWindow"));
    setWindowTitle(applicationTitle());
    setWindowModality(Qt::WindowModal);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    lblFile->setObjectName(QStringLiteral("lblFile"));
    lblCount->setObjectName(QStringLiteral("lblCount"));
    barSort->setObjectName(QStringLiteral("barSort"));
    lblBytes->setObjectName(QStringLiteral("lblBytes"));
    lblTimeLeft->setObjectName(QStringLiteral("lblTimeLeft"));
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    // Only a click, Esc or the close button stops the sort: an Enter meant for Form1 must not.
    cmdCancel->setAutoDefault(false);
    // A long name must not widen the window: it is cut in the middle, where it says least.
    lblFile->setFixedWidth(kWindowWidth);
    // A name with tags in it must show as written, as in the message boxes.
    lblFile->setTextFormat(Qt::PlainText);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblFile);
    layout->addWidget(lblCount);
    layout->addWidget(barSort);
    layout->addWidget(lblBytes);
    layout->addWidget(lblTimeLeft);
    layout->addLayout(buttons);
    // The window follows the layout's size hint, so it shrinks and grows as lblBytes is hidden and
    // shown, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(cmdCancel, &QPushButton::clicked, this, &ProgressWindow::requestCancel);
    // Fills the controls before the first report and leaves a sample at 0 ms, from which the first
    // speed can be measured.
    showProgress({}, 0);
}

void ProgressWindow::showProgress(const SortProgress& progress, qint64 elapsedMs)
{
    // The name gets 320 of the label's 440 pixels; the rest is for the words in front of it.
    const QString name = lblFile->fontMetrics().elidedText(displayForm(progress.name),
                                                           Qt::ElideMiddle, kWindowWidth - 120);
    const QString doing = doingText(command_);
    lblFile->setText(progress.finishing ? QStringLiteral("Записываю перенесённые файлы на диск...")
                                        : doing.arg(name));
    lblCount->setText(QStringLiteral("Файл %1 из %2").arg(progress.file).arg(progress.files));
    // Set on each report because showWaiting() leaves the range at 0 to 0, which shows a busy bar.
    barSort->setRange(0, kBarSteps);

    // A negative bytesTotal means there is no byte figure: the bar, the speed and the time left
    // then count files, and the byte line is hidden.
    const bool bytes = progress.bytesTotal >= 0;
    const qint64 done = bytes ? progress.bytesDone : progress.filesDone;
    const qint64 total = bytes ? progress.bytesTotal : progress.files;
    // Multiplied before dividing, in 64 bits, or the integer division would give 0 until the end:
    // 3 of 8 is 3000 / 8 = 375 steps. An empty total would divide by zero.
    barSort->setValue(total > 0 ? static_cast<int>(done * kBarSteps / total) : 0);
    // rate() also records the sample, so it is called once for each report.
    const double perSecond = rate({elapsedMs, done});
    if (bytes) {
        QString text = QStringLiteral("%1 из %2").arg(sizeText(done), sizeText(total));
        if (perSecond > 0) {
            text += QStringLiteral(", %1/с").arg(sizeText(std::llround(perSecond)));
        }
        lblBytes->setText(text);
    }
    lblBytes->setVisible(bytes);
    // Tested first, so reports that still arrive after a cancel do not put an estimate back over
    // this text.
    if (stopping_) {
        lblTimeLeft->setText(QStringLiteral("Останавливаю..."));
    } else if (perSecond > 0 && !progress.finishing) {
        // With 300 left at 4 per second, this gives 75 seconds, "1 мин 15 с".
        lblTimeLeft->setText(QStringLiteral("Осталось: около %1")
                                 .arg(duration(static_cast<double>(total - done) / perSecond)));
    } else {
        lblTimeLeft->setText(QStringLiteral("Осталось: считаю..."));
    }
}

void ProgressWindow::showWaiting()
{
    lblFile->setText(
        QStringLiteral("Жду, пока остановится прерванная команда: сервер не отвечает..."));
    lblCount->setText(QString());
    barSort->setRange(0, 0);  // busy, with no end in sight
    lblBytes->setVisible(false);
    // Cancel works during the wait too, and its text must survive a repeated call.
    lblTimeLeft->setText(stopping_ ? QStringLiteral("Останавливаю...") : QString());
}

double ProgressWindow::rate(const Sample& now)
{
    // Samples at 0, 1000 and 2000 ms with a new one at 4500: the first two are over 3000 ms old
    // and go, and the speed is measured from 2000. If done went from 10 to 35 since then, that is
    // 25 * 1000 / 2500 = 10 per second.
    while (!samples_.empty() && now.ms - samples_.front().ms > kRateWindowMs) {
        samples_.pop_front();
    }
    samples_.push_back(now);
    const Sample& first = samples_.front();
    // Covers a lone sample, which is its own first, two reports in the same millisecond, which
    // would divide by zero, and a stall. The caller takes 0 as no speed known.
    if (now.ms <= first.ms || now.done <= first.done) {
        return 0;
    }
    return static_cast<double>(now.done - first.done) * 1000.0 /
           static_cast<double>(now.ms - first.ms);
}

// Esc comes here; the window stays until the sort has stopped.
void ProgressWindow::reject()
{
    // QDialog::reject() is not called, as it would hide the window while the command still runs.
    requestCancel();
}

void ProgressWindow::closeEvent(QCloseEvent* event)
{
    // An ignored event keeps the window open. A close() made in code comes here as well and counts
    // as a cancel.
    event->ignore();
    requestCancel();
}

void ProgressWindow::requestCancel()
{
    // Set before the signal, so a slot that reports progress at once already sees it. It is never
    // cleared: a window serves one run. Esc and the close button can emit the signal again after
    // the first time, so receivers must bear repeats.
    stopping_ = true;
    cmdCancel->setEnabled(false);
    lblTimeLeft->setText(QStringLiteral("Останавливаю..."));
    Q_EMIT cancelRequested();
}

}  // namespace runtime
