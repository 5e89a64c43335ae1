// The lists following their folder while other programs change it: each change applied by name,
// the selection and the user's place kept, and a full read where the events cannot be trusted.
#include "form_fixture.h"
#include "real_media.h"

#include "runtime/files/copy/data_copy.h"
#include "runtime/files/folders/folder_reader.h"

#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kPatienceMs = 10'000;

QStringList toList(const runtime::NameList& names)
{
    const std::vector<QString> strings = names.toStrings();
    return QStringList(strings.begin(), strings.end());
}

// The subfolders a folder list shows below its current folder.
QStringList shownSubfolders(runtime::FolderListBox* list)
{
    // The current folder is the deepest entry of the chain; its children are the subfolders.
    QModelIndex current = list->model()->index(0, 0);
    QStringList names;
    const QString path = list->path();
    const int depth = path.length() <= 3 ? 0 : static_cast<int>(path.mid(3).count(u'\\')) + 1;
    for (int i = 0; i < depth; ++i) {
        current = list->model()->index(0, 0, current);
    }
    for (int i = 0; i < list->model()->rowCount(current); ++i) {
        names << list->model()->index(i, 0, current).data().toString();
    }
    return names;
}

// Makes count empty files at once, without letting the event loop run in between.
void makeFiles(const QString& folder, int count)
{
    const int dir = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(dir >= 0);
    for (int i = 0; i < count; ++i) {
        const int fd = openat(dir, QByteArray("burst-" + QByteArray::number(i)).constData(),
                              O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(close(fd), 0);
    }
    QCOMPARE(close(dir), 0);
}

int queueLimit()
{
    QFile limit(u"/proc/sys/fs/inotify/max_queued_events"_qs);
    return limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed().toInt() : 16'384;
}

}  // namespace

class FolderEventsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void changesAreAppliedByName_data();
    void changesAreAppliedByName();
    void listsKeepTheRowsInView_data();
    void listsKeepTheRowsInView();
    void driveShownAgainWhenPluggedBackIn();
    void shownStickCanBeEjected();
    void changesDuringASortShowAfterIt_data();
    void changesDuringASortShowAfterIt();
};

void FolderEventsTest::changesAreAppliedByName_data()
{
    QTest::addColumn<QString>("change");
    for (const char* change : {"created", "deleted", "renamed within", "moved in", "moved out",
                               "subfolder made", "subfolder removed", "link to a folder made",
                               "more names than a batch looks up", "queue overflowed"}) {
        QTest::newRow(change) << QString::fromLatin1(change);
    }
}

void FolderEventsTest::changesAreAppliedByName()
{
    QFETCH(QString, change);
    FormFixture fixture;
    fixture.makeFolder(u"c/Src/Sub"_qs);
    fixture.makeFolder(u"c/Elsewhere"_qs);
    fixture.writeFile(u"c/Elsewhere/incoming.txt"_qs, "i");
    for (const QString& name : {u"a1.txt"_qs, u"a2.txt"_qs, u"a3.txt"_qs, u"a10.txt"_qs}) {
        fixture.writeFile(u"c/Src/"_qs + name, "a");
    }
    Form1& form = fixture.form();
    fixture.openSource(u"C:\\Src"_qs);
    fixture.select({u"a2.txt"_qs, u"a3.txt"_qs, u"a10.txt"_qs});
    QCOMPARE(fixture.listedNames().size(), 4);

    const QString src = fixture.hostPath(u"c/Src/"_qs);
    if (change == u"created") {
        fixture.writeFile(u"c/Src/a5.txt"_qs, "new");
    } else if (change == u"deleted") {
        QVERIFY(QFile::remove(src + u"a3.txt"_qs));
    } else if (change == u"renamed within") {
        QVERIFY(QFile::rename(src + u"a2.txt"_qs, src + u"b2.txt"_qs));
    } else if (change == u"moved in") {
        QVERIFY(QFile::rename(fixture.hostPath(u"c/Elsewhere/incoming.txt"_qs),
                              src + u"incoming.txt"_qs));
    } else if (change == u"moved out") {
        QVERIFY(QFile::rename(src + u"a10.txt"_qs, fixture.hostPath(u"c/Elsewhere/a10.txt"_qs)));
    } else if (change == u"subfolder made") {
        fixture.makeFolder(u"c/Src/New"_qs);
    } else if (change == u"subfolder removed") {
        QVERIFY(QDir(src).rmdir(u"Sub"_qs));
    } else if (change == u"link to a folder made") {
        QVERIFY(QFile::link(fixture.hostPath(u"c/Elsewhere"_qs), src + u"Shortcut"_qs));
    } else if (change == u"more names than a batch looks up") {
        makeFiles(src, 5000);  // within the kernel's queue, beyond a batch: read afresh instead
    } else {
        makeFiles(src, queueLimit() + 100);
    }

    const QByteArray native = QFile::encodeName(src);
    const runtime::FolderEntries fresh = runtime::readFolderEntries(native);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listedNames(), toList(fresh.files), kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(shownSubfolders(form.Dir1), toList(fresh.folders), kPatienceMs);
    QStringList kept;
    // In the list's order: a2, a3, a10.
    for (const QString& name : {u"a2.txt"_qs, u"a3.txt"_qs, u"a10.txt"_qs}) {
        if (fixture.listedNames().contains(name)) {
            kept << name;
        }
    }
    QCOMPARE(selectedNames(form.File1), kept);
    QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(),
                              u"В этой папке: %1 файлов"_qs.arg(fresh.files.size()), kPatienceMs);
}

void FolderEventsTest::listsKeepTheRowsInView_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("rowsFromEnd");  // how far the view is scrolled; -1: at its top
    QTest::addColumn<QString>("above");    // made first in the list
    QTest::addColumn<QString>("below");    // removed after the rows in view
    QTest::newRow("Dir1 at its end, a folder first") << u"Dir1"_qs << 0 << u"a00"_qs << QString();
    QTest::newRow("Dir1, one above the view and one below")
        << u"Dir1"_qs << 2 << u"e-new"_qs << u"f69"_qs;
    QTest::newRow("File1 at its end, a file first") << u"File1"_qs << 0 << u"a00"_qs << QString();
    // Shown from its first row, the list shows a new first entry where it belongs.
    QTest::newRow("File1 at its top, a file first") << u"File1"_qs << -1 << u"a00"_qs << QString();
}

// Rows coming or going above the view move nothing on the screen: what is under the pointer
// stays there, and a click there takes it. The entry marked stays marked.
void FolderEventsTest::listsKeepTheRowsInView()
{
    QFETCH(QString, list);
    QFETCH(int, rowsFromEnd);
    QFETCH(QString, above);
    QFETCH(QString, below);
    const bool folders = list == u"Dir1";
    FormFixture fixture;
    for (int i = 10; i < 70; ++i) {
        if (folders) {
            fixture.makeFolder(u"c/f%1"_qs.arg(i));
        } else {
            fixture.writeFile(u"c/f%1"_qs.arg(i), "f");
        }
    }
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* view = form.findChild<QAbstractItemView*>(list);
    const QModelIndex parent = folders ? view->model()->index(0, 0) : QModelIndex();
    view->setCurrentIndex(view->model()->index(50, 0, parent));  // "f60"
    const bool scrolled = rowsFromEnd >= 0;
    view->verticalScrollBar()->setValue(
        scrolled ? view->verticalScrollBar()->maximum() - rowsFromEnd : 0);
    const QPoint spot = view->visualRect(view->model()->index(52, 0, parent)).center();
    const auto entryAt = [&] {
        return view->indexAt(spot).data().toString();
    };
    const QString shown = entryAt();
    QSignalSpy redrawn(view->model(), &QAbstractItemModel::modelReset);

    // Another program makes an entry above the visible rows and perhaps removes one below them.
    if (folders) {
        fixture.makeFolder(u"c/"_qs + above);
    } else {
        fixture.writeFile(u"c/"_qs + above, "new");
    }
    if (!below.isEmpty()) {
        QVERIFY(QDir(fixture.hostPath(u"c"_qs)).rmdir(below));
    }
    const auto listed = [&](const QString& name) {
        return !view->model()
                    ->match(view->model()->index(0, 0, parent), Qt::DisplayRole, name, 1,
                            Qt::MatchExactly)
                    .isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(listed(above) && (below.isEmpty() || !listed(below)), kPatienceMs);
    if (folders) {
        QCOMPARE(redrawn.count(), 0);
    }
    QCOMPARE(view->currentIndex().data().toString(), u"f60"_qs);
    if (!scrolled) {
        QCOMPARE(view->indexAt(QPoint(0, 0)).data().toString(), above);
        return;
    }
    QCOMPARE(entryAt(), shown);
    if (folders) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, spot);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, spot);
        QCOMPARE(form.Dir1->path(), u"C:\\"_qs + shown);
    } else {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, spot);
        QCOMPARE(selectedNames(form.File1), QStringList{shown});
    }
}

void FolderEventsTest::driveShownAgainWhenPluggedBackIn()
{
    FormFixture fixture;
    fixture.makeFolder(u"d/Photos"_qs);
    fixture.writeFile(u"d/on-d.txt"_qs, "d");
    fixture.drives.addDrive(u'D', QFile::encodeName(fixture.hostPath(u"d"_qs)), u"STICK"_qs);
    Form1& form = fixture.form();
    fixture.openSource(u"D:\\"_qs);
    QCOMPARE(fixture.listedNames(), QStringList{u"on-d.txt"_qs});

    // Pulled: the volume goes, and its mount point stays behind as an empty folder.
    const QString stick = fixture.hostPath(u"d"_qs);
    const QString away = fixture.hostPath(u"away"_qs);
    fixture.drives.setAttached(u'D', false);
    QVERIFY(QFile::rename(stick, away));
    fixture.makeFolder(u"d"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(form.File1->count(), 0, kPatienceMs);

    // Plugged back in at the same place: both lists show it again by themselves.
    QVERIFY(QDir(stick).removeRecursively());
    QVERIFY(QFile::rename(away, stick));
    fixture.drives.setAttached(u'D', true);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listedNames(), QStringList{u"on-d.txt"_qs}, kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(shownSubfolders(form.Dir1), QStringList{u"Photos"_qs}, kPatienceMs);
    QCOMPARE(form.Dir1->path(), u"D:\\"_qs);
    QVERIFY(fixture.boxes.empty());
}

// A real exFAT stick shown in both lists, and in the target list, which have followed a change on
// it: nothing of the program holds it, so the desktop's Eject (umount) succeeds.
void FolderEventsTest::shownStickCanBeEjected()
{
    FormFixture fixture;
    fixture.makeFolder(u"stick"_qs);
    QString failure;
    const std::unique_ptr<real_media::LoopImage> stick =
        real_media::LoopImage::make(real_media::LoopImage::Kind::Exfat,
                                    fixture.hostPath(u"stick"_qs), 32, u"STICK"_qs, {}, &failure);
    if (!stick) {
        QSKIP(qPrintable(failure));
    }
    const QString root = stick->mountPoint();
    QVERIFY(QDir(root).mkdir(u"Photos"_qs));
    fixture.writeFile(u"stick/mnt/Photos/a.jpg"_qs, "a");
    fixture.drives.addDrive(u'D', QFile::encodeName(root), u"STICK"_qs);
    Form1& form = fixture.form();
    fixture.openSource(u"D:\\Photos"_qs);
    fixture.openTarget(u"D:\\Photos"_qs);
    QCOMPARE(fixture.listedNames(), QStringList{u"a.jpg"_qs});
    fixture.writeFile(u"stick/mnt/Photos/b.jpg"_qs, "b");
    const QStringList both = {u"a.jpg"_qs, u"b.jpg"_qs};
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listedNames(), both, kPatienceMs);

    QVERIFY2(stick->eject(&failure), qPrintable(failure));
    QTRY_COMPARE_WITH_TIMEOUT(form.File1->count(), 0, kPatienceMs);
    QVERIFY(fixture.boxes.empty());
}

void FolderEventsTest::changesDuringASortShowAfterIt_data()
{
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move across file systems") << true;
}

// A sort that adds or takes away at least as many entries as a shown folder holds has its lists
// read the folder again afterwards instead of taking an event for each file: what another
// program changed there during the sort shows as well.
void FolderEventsTest::changesDuringASortShowAfterIt()
{
    QFETCH(bool, move);
    FormFixture fixture;
    const QString source = move ? fixture.addMemoryDrive() : u"c/Src"_qs;
    const QString sourceFolder = move ? u"D:\\"_qs : u"C:\\Src"_qs;
    const QStringList sorted{u"a.bin"_qs, u"b.bin"_qs, u"c.bin"_qs};
    fixture.makeFolder(source);
    for (const QString& name : sorted) {
        fixture.writeFile(source + u'/' + name, name.toUtf8());
    }
    fixture.makeFolder(u"c/Out"_qs);
    Form1& form = fixture.form();
    fixture.openSource(sourceFolder);
    fixture.openTarget(u"C:\\Out"_qs);
    fixture.select(sorted);
    form.ChkMsgKill->setChecked(move);

    // In the copying thread, where the test's own checks cannot run.
    std::once_flag meanwhile;
    bool made = false;
    runtime::testing::setCopyPieceHook([&](const runtime::testing::CopyPiece&) {
        std::call_once(meanwhile, [&] {
            QFile file(fixture.hostPath(source + u"/d.txt"_qs));
            made = QDir(fixture.temporary.path()).mkdir(u"c/Out/Made"_qs) &&
                   file.open(QIODevice::WriteOnly) && file.write("d") == 1;
        });
    });
    form.cmd1->click();
    runtime::testing::setCopyPieceHook({});

    QVERIFY(made);
    QVERIFY(fixture.boxes.empty());
    QTRY_COMPARE_WITH_TIMEOUT(shownSubfolders(form.DirOKSorter), QStringList{u"Made"_qs},
                              kPatienceMs);
    const QStringList left = move ? QStringList{u"d.txt"_qs} : sorted + QStringList{u"d.txt"_qs};
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listedNames(), left, kPatienceMs);
}

QTEST_MAIN(FolderEventsTest)
#include "tst_folder_events.moc"
