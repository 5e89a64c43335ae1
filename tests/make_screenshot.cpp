// Makes the README's screenshots: the main window on a small demo folder, its two folder lists
// close up, and the progress window of a long sort over it, grabbed offscreen. Run as
// `make screenshot`; it writes main-window.png, folder-lists.png and progress-window.png into the
// folder given as its argument, and at a scale factor (QT_SCALE_FACTOR=2) the main window alone,
// as main-window-2x.png.
#include "main_window/form1.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/forms/file_list_box.h"
#include "runtime/forms/folder_list_box.h"
#include "runtime/forms/progress_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace {

void writeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("demo") != 4) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The two folder lists under their labels, side by side on the window's background, drawn at 2x
// so that the folder pictures show at their 32-pixel size.
QImage folderLists(const Form1& form)
{
    constexpr int kScale = 2;
    constexpr int kMargin = 6;
    const std::pair<QWidget*, QWidget*> columns[] = {{form.LblDirPapka, form.Dir1},
                                                     {form.lblCopyFail, form.DirOKSorter}};
    QSize size(kMargin, 0);
    for (const auto& [label, list] : columns) {
        const QRect area = label->geometry().united(list->geometry());
        size = QSize(size.width() + area.width() + kMargin, std::max(size.height(), area.height()));
    }
    size.rheight() += 2 * kMargin;
    QImage image(size * kScale, QImage::Format_RGB32);
    image.setDevicePixelRatio(kScale);
    image.fill(form.centralWidget()->palette().color(QPalette::Window));
    QPainter painter(&image);
    int left = kMargin;
    for (const auto& [label, list] : columns) {
        const QRect area = label->geometry().united(list->geometry());
        for (QWidget* control : {label, list}) {
            control->render(&painter, QPoint(left, kMargin) + control->pos() - area.topLeft());
        }
        left += area.width() + kMargin;
    }
    return image;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QTemporaryDir demo;
    QDir root(demo.path());
    for (const char16_t* folder :
         {u"Документы", u"Фото/2024", u"Фото/2025/Лето", u"Фото/2025/Море", u"Музыка"}) {
        root.mkpath(QString::fromUtf16(folder));
    }
    for (const char16_t* name : {u"IMG_0001.JPG", u"IMG_0002.JPG", u"IMG_0010.JPG", u"notes.txt",
                                 u"отпуск.jpg", u"план.doc"}) {
        writeFile(root.filePath(u"Фото/2025/"_qs + QString::fromUtf16(name)));
    }
    runtime::DriveTable drives;
    drives.addDrive(u'C', QFile::encodeName(demo.path()), u"/"_qs);
    Form1 form(drives);
    form.load();
    form.Dir1->setPath(u"C:\\Фото\\2025"_qs);
    form.DirOKSorter->setPath(u"C:\\Фото"_qs);
    form.File1->setSelected(0, true);
    form.File1->setSelected(1, true);
    form.show();
    // The third of six videos, twelve seconds into the sort, at about 60 MB a second.
    constexpr qint64 kMiB = 1 << 20;
    runtime::ProgressWindow progress(&form);
    runtime::SortProgress report{u"Отпуск в Карелии, день третий — закат над озером.mp4"_qs,
                                 3,
                                 6,
                                 540 * kMiB,
                                 4100 * kMiB,
                                 2,
                                 false};
    progress.showProgress(report, 9'000);
    report.bytesDone = 720 * kMiB;
    progress.showProgress(report, 12'000);
    // Let one refresh tick write the title before the pictures are taken.
    QTimer::singleShot(700, &form, [&] {
        if (const qreal scale = form.devicePixelRatioF(); scale != 1) {
            const QString name = u"main-window-%1x.png"_qs.arg(scale);
            QApplication::exit(form.grab().save(QDir(output).filePath(name)) ? 0 : 1);
            return;
        }
        bool saved = form.grab().save(QDir(output).filePath(u"main-window.png"_qs));
        // The source list focused on its opened folder; in the target list "2024" is highlighted
        // by a click, while "Фото" stays the folder a Sort would use.
        form.Dir1->setFocus();
        form.DirOKSorter->setCurrentIndex(form.DirOKSorter->model()
                                              ->match(form.DirOKSorter->model()->index(0, 0),
                                                      Qt::DisplayRole, u"2024"_qs, 1,
                                                      Qt::MatchRecursive)
                                              .value(0));
        saved = folderLists(form).save(QDir(output).filePath(u"folder-lists.png"_qs)) && saved;
        progress.show();
        saved = progress.grab().save(QDir(output).filePath(u"progress-window.png"_qs)) && saved;
        QApplication::exit(saved ? 0 : 1);
    });
    return QApplication::exec();
}
