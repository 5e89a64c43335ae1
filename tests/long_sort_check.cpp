// Not a test: a long sort on a real X server, as a user meets it (`xvfb-run -a
// build/long_sort_check FOLDER [GIB [close]]`). It sorts GIB files of 1 GiB from FOLDER/src into
// FOLDER/out, clicks "Удалить выделиные файлы" during the sort, then Cancel (or closes Form1),
// and prints when the progress window showed, how often it was painted, and how soon the sort
// stopped; it saves the screen while the window is up as FOLDER/progress-screen.png.
#include "main_window/form1.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/forms/dispatch.h"
#include "runtime/forms/file_list_box.h"
#include "runtime/forms/folder_list_box.h"
#include "runtime/forms/message_box.h"
#include "runtime/forms/progress_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

// Files of exactly 1 GiB are laid out first, then a real Form1 is driven through them on one
// thread. A zero-delay timer clicks cmd1 once the event loop runs, and the sort happens inside
// that click. A second, repeating timer looks for the progress window and interrupts the sort, so
// it works only if events are handled while the click is still running. Both share the clock, the
// two timestamps and the paint counter, all locals of main that outlive the loop. The figures are
// printed when the click returns, and the folders are inspected after the loop ends.
constexpr qint64 kGiB = qint64(1) << 30;

class PaintCounter : public QObject {
public:
    int count = 0;

protected:
    // Sees only events sent to the watched window itself, so repaints of its child widgets alone
    // are not counted. Returning false lets the window still handle each event.
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

bool writeBigFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray block(1 << 20, 'v');
    // 1024 blocks of 1 MiB end exactly on kGiB, the size that main compares against when it reuses
    // a source and when it looks for part-copies.
    for (qint64 written = 0; written < kGiB; written += block.size()) {
        if (file.write(block) != block.size()) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: long_sort_check FOLDER [GIB]\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    // Text that is not a number gives 0, and then no source file is written.
    const int files = argc > 2 ? QByteArray(argv[2]).toInt() : 4;
    const bool closing = argc > 3 && QByteArray(argv[3]) == "close";
    root.mkpath(u"src"_qs);
    root.mkpath(u"out"_qs);
    for (int i = 1; i <= files; ++i) {
        const QString path = root.filePath(u"src/видео %1.bin"_qs.arg(i));
        // A source left from an earlier run is reused if its size is exact; a missing file or a
        // cut-off one is written anew.
        if (QFileInfo(path).size() != kGiB && !writeBigFile(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    for (const QString& name : QDir(root.filePath(u"out"_qs)).entryList(QDir::Files)) {
        QFile::remove(root.filePath(u"out/"_qs + name));
    }

    int boxes = 0;
    runtime::setMessageBoxResponder([&](const runtime::MessageBoxRequest& request) {
        std::printf("box: %s\n", qPrintable(request.text));
        ++boxes;
        return runtime::MessageBoxResult::IdOk;
    });
    runtime::DriveTable drives;
    // C: stands for the given folder, so C:\src below is its src subfolder.
    drives.addDrive(u'C', QFile::encodeName(root.path()), u"/"_qs);
    Form1 form(drives);
    runtime::dispatch([&] { form.load(); });
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    runtime::dispatch([&] {
        form.Dir1->setPath(u"C:\\src"_qs);
        form.DirOKSorter->setPath(u"C:\\out"_qs);
    });
    for (int i = 0; i < form.File1->count(); ++i) {
        form.File1->setSelected(i, true);
    }

    QElapsedTimer clock;
    // -1 means not yet, and is printed as such if the sort ends before the moment comes.
    qint64 shownAt = -1;
    qint64 cancelledAt = -1;
    PaintCounter paints;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* window = form.findChild<runtime::ProgressWindow*>();
        if (window == nullptr || !window->isVisible()) {
            return;
        }
        if (shownAt < 0) {
            shownAt = clock.elapsed();
            window->installEventFilter(&paints);
        }
        // With polling every 50 ms, a window first seen at 150 ms is interrupted on the first tick
        // after 2150 ms.
        if (cancelledAt < 0 && clock.elapsed() > shownAt + 2000) {
            // The screen grab shows what the X server really displays, while window->grab() has
            // the widget render itself.
            QApplication::primaryScreen()->grabWindow(0).save(
                root.filePath(u"progress-screen.png"_qs));
            window->grab().save(root.filePath(u"progress-window.png"_qs));
            std::printf("window: \"%s\" | %s | %s | %s\n", qPrintable(window->lblFile->text()),
                        qPrintable(window->lblCount->text()), qPrintable(window->lblBytes->text()),
                        qPrintable(window->lblTimeLeft->text()));
            QTest::mouseClick(form.cmdKillFile, Qt::LeftButton);
            if (closing) {
                form.close();
            } else {
                QTest::mouseClick(window->cmdCancel, Qt::LeftButton);
            }
            cancelledAt = clock.elapsed();
        }
    });
    watch.start();
    // Waits for exec(), because QApplication::exit() has no effect before the loop runs.
    QTimer::singleShot(0, [&] {
        clock.start();
        form.cmd1->click();
        const qint64 endedAt = clock.elapsed();
        std::printf("progress window shown after %lld ms, painted %d times\n",
                    static_cast<long long>(shownAt), paints.count);
        std::printf("%s after %lld ms; the sort ended %lld ms later\n",
                    closing ? "close" : "cancel", static_cast<long long>(cancelledAt),
                    static_cast<long long>(endedAt - cancelledAt));
        QApplication::exit(0);
    });
    QApplication::exec();
    const QStringList sources = QDir(root.filePath(u"src"_qs)).entryList(QDir::Files);
    // Hidden names are listed too, so that a leftover under a dot name is not missed.
    const QStringList sorted = QDir(root.filePath(u"out"_qs)).entryList(QDir::Files | QDir::Hidden);
    std::printf("sources left: %lld of %d; in the target: %s; boxes: %d\n",
                static_cast<long long>(sources.size()), files, qPrintable(sorted.join(u", ")),
                boxes);
    for (const QString& name : sorted) {
        if (QFileInfo(root.filePath(u"out/"_qs + name)).size() != kGiB) {
            std::printf("a part-copy is left: %s\n", qPrintable(name));
        }
    }
    return 0;
}
