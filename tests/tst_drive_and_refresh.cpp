// Picking drives, the pattern box, and the refresh tick that keeps the title and the file list
// current.
#include "form_fixture.h"
#include "unprivileged.h"

#include "runtime/forms/drive_list_box.h"
#include "runtime/forms/mouse_pointer.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>

#include <sys/stat.h>

using runtime::MessageBoxResult::IdCancel;
using runtime::MessageBoxResult::IdRetry;

namespace {

// How long a change may take to show before a test gives up on it: generous, since a loaded
// machine delays timers, and a passing check returns at once.
constexpr int kPatienceMs = 5000;

// C: and a drive D: with one file, D: unplugged when asked.
void addDriveD(FormFixture& fixture, bool attached)
{
    // The folder and its file are made before the table is given the drive, so D: has a real root
    // with something to list from the moment it is known.
    fixture.makeFolder(u"d"_qs);
    fixture.writeFile(u"d/on-d.txt"_qs, "d");
    fixture.drives.addDrive(u'D', QFile::encodeName(fixture.hostPath(u"d"_qs)), u"STICK"_qs);
    // The drive is in the table either way and only its readiness differs. With attached false the
    // drive list still has a "d: [STICK]" entry to pick, which is what the tests of a missing
    // medium need.
    fixture.drives.setAttached(u'D', attached);
}

// The user picks the next drive down in the drive list.
void pickNextDrive(Form1& form)
{
    // One key press moves one entry, so this lands on D: only while D: directly follows C:. The
    // key event is handled before keyClick returns, prompts included, which is why callers compare
    // the result at once.
    QTest::keyClick(form.drv1, Qt::Key_Down);
}

}  // namespace

// Each test builds its own FormFixture, so no drive, folder or form carries over to the next.
// Results of a direct action are compared at once, while those that depend on a tick or on news
// from the disk are waited for with kPatienceMs as the limit.
class DriveAndRefreshTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readyDriveMovesBothLists();
    void missingMediumPromptsUntilRetryFindsIt();
    void cancelKeepsTheOldFolder();
    void otherErrorsEndQuietly();
    void ticksGoOnWhileThePromptIsOpen();
    void titleCountsTheListedFiles_data();
    void titleCountsTheListedFiles();
    void typedPatternNarrowsWithinOneTick();
    void typedPatternStaysAsTyped_data();
    void typedPatternStaysAsTyped();
    void scrollingThePatternListAppliesItAtOnce();
    void selectionSurvivesTicksAndChangesOnDisk();
    void deletedFolderMovesTheListUp();
    void folderListFollowsItsSubfolders();
    void listsFollowAFolderMadeAgain();
    void folderOfAnUnpluggedDriveIsNotOpened();
    void volumesPluggedInLaterGetTheNextFreeLetter();
};

void DriveAndRefreshTest::readyDriveMovesBothLists()
{
    FormFixture fixture;
    addDriveD(fixture, true);
    Form1& form = fixture.form();
    pickNextDrive(form);
    QCOMPARE(form.drv1->drive(), u"d: [STICK]"_qs);
    QCOMPARE(form.Dir1->path(), u"D:\\"_qs);
    QCOMPARE(form.File1->folder(), u"D:\\"_qs);
    QCOMPARE(fixture.listedNames(), QStringList{u"on-d.txt"_qs});
    QVERIFY(fixture.boxes.empty());
    QVERIFY(runtime::pointer() == runtime::PointerShape::Arrow);
    // DirOKSorter keeps a path of its own: a pick in the drive list moves Dir1, and File1 with it,
    // but must leave this folder list on C:.
    QCOMPARE(form.DirOKSorter->path(), u"C:\\"_qs);
}

void DriveAndRefreshTest::missingMediumPromptsUntilRetryFindsIt()
{
    // D: is a stick in a mount table of the test's own: mounted at start, then pulled.
    FormFixture fixture;
    fixture.makeFolder(u"d"_qs);
    fixture.writeFile(u"d/on-d.txt"_qs, "d");
    const runtime::Volume stick{QFile::encodeName(fixture.hostPath(u"d"_qs)), u"STICK"_qs};
    std::vector<runtime::Volume> mounted = {stick};
    // The source captures the vector by reference, so each later change to mounted is what the
    // drive table finds the next time it asks.
    fixture.drives.setVolumeSource([&] { return mounted; });
    Form1& form = fixture.form();
    // The stick is pulled only after the form is built, so the drive list already has a D: entry
    // to pick although its medium is gone.
    mounted.clear();
    // The box being answered is already counted in boxes. Boxes 1 and 2 get Retry with the mount
    // table still empty; box 3 puts the stick back before its Retry is returned, so the next
    // attempt succeeds and the total stays at 3.
    fixture.answer = [&](const runtime::MessageBoxRequest&) {
        // Two Retries while the stick is still out, then it goes back in.
        if (fixture.boxes.size() == 3) {
            mounted = {stick};
        }
        return IdRetry;
    };
    pickNextDrive(form);
    QCOMPARE(fixture.boxes.size(), std::size_t(3));
    // A failed Retry must bring up the very same box again, so all three are checked and not only
    // the first.
    for (const runtime::MessageBoxRequest& box : fixture.boxes) {
        QCOMPARE(box.text, u"Вставьте дискетку!"_qs);
        QCOMPARE(box.title, u"Error Disk"_qs);
        QCOMPARE(box.style, 5);
    }
    QCOMPARE(form.drv1->drive(), u"d: [STICK]"_qs);
    QCOMPARE(form.Dir1->path(), u"D:\\"_qs);
    QCOMPARE(form.File1->folder(), u"D:\\"_qs);
    QCOMPARE(fixture.listedNames(), QStringList{u"on-d.txt"_qs});
    QVERIFY(runtime::pointer() == runtime::PointerShape::Arrow);
}

void DriveAndRefreshTest::cancelKeepsTheOldFolder()
{
    FormFixture fixture;
    addDriveD(fixture, false);
    // A file on C: makes the final check tell more: the file list must still show it, not merely
    // be empty after the failed change.
    fixture.writeFile(u"c/on-c.txt"_qs, "c");
    Form1& form = fixture.form();
    fixture.answer = [](const runtime::MessageBoxRequest&) {
        return IdCancel;
    };
    pickNextDrive(form);
    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    // After Cancel the drive list stays on the entry the user picked, while the folder and file
    // lists stay where they were. The two are meant to differ here.
    QCOMPARE(form.drv1->drive(), u"d: [STICK]"_qs);
    QCOMPARE(form.Dir1->path(), u"C:\\"_qs);
    QCOMPARE(fixture.listedNames(), QStringList{u"on-c.txt"_qs});
    QVERIFY(runtime::pointer() == runtime::PointerShape::Arrow);
}

void DriveAndRefreshTest::otherErrorsEndQuietly()
{
    // Root can read a folder whatever its mode, so the failure set up below exists only for an
    // ordinary user.
    RUN_WITHOUT_PRIVILEGES();
    FormFixture fixture;
    addDriveD(fixture, true);
    // D:'s current folder can no longer be read: opening the drive fails with 70, not 68.
    fixture.makeFolder(u"d/Locked"_qs);
    // Picking a drive opens that drive's current folder and not its root. Making the locked folder
    // current is therefore what lets the opening fail while the medium is in.
    fixture.drives.setCurrentFolder(u"D:\\Locked"_qs);
    // The result of chmod is checked because a folder left readable would open normally, and the
    // test would then fail further down for a misleading reason.
    QCOMPARE(chmod(QFile::encodeName(fixture.hostPath(u"d/Locked"_qs)).constData(), 0), 0);
    Form1& form = fixture.form();
    pickNextDrive(form);
    // Only a missing medium asks the user anything. Any box here would mean this error was taken
    // for that one; the lists otherwise end up as they do after Cancel.
    QVERIFY(fixture.boxes.empty());
    QCOMPARE(form.drv1->drive(), u"d: [STICK]"_qs);
    QCOMPARE(form.Dir1->path(), u"C:\\"_qs);
    QVERIFY(runtime::pointer() == runtime::PointerShape::Arrow);
}

void DriveAndRefreshTest::ticksGoOnWhileThePromptIsOpen()
{
    FormFixture fixture;
    addDriveD(fixture, false);
    fixture.writeFile(u"c/one.txt"_qs, "1");
    Form1& form = fixture.form();
    QString titleDuringPrompt;
    fixture.answer = [&](const runtime::MessageBoxRequest&) {
        // Waiting here runs the event loop while the prompt has not yet been answered, so a title
        // can appear only if the refresh timer still fires. If none comes in time,
        // titleDuringPrompt stays empty and the last comparison fails.
        if (QTest::qWaitFor([&] { return !form.windowTitle().isEmpty(); }, kPatienceMs)) {
            titleDuringPrompt = form.windowTitle();
        }
        return IdCancel;
    };
    // The title must be empty before the drive is picked; otherwise the wait inside the prompt
    // would end at once and prove nothing about ticks.
    QCOMPARE(form.windowTitle(), QString());
    pickNextDrive(form);
    QCOMPARE(titleDuringPrompt, u"В этой папке: 1 файлов"_qs);
}

void DriveAndRefreshTest::titleCountsTheListedFiles_data()
{
    QTest::addColumn<int>("files");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("two") << 2;
    // The large count is expected as plain digits, "1234", with no separator between thousands.
    // The word after the number is the same in every row.
    QTest::newRow("many") << 1234;
}

void DriveAndRefreshTest::titleCountsTheListedFiles()
{
    QFETCH(int, files);
    FormFixture fixture;
    for (int i = 0; i < files; ++i) {
        fixture.writeFile(u"c/f%1"_qs.arg(i), {});
    }
    // A subfolder must not be counted: if it were, the row "none" would show 1 and not 0.
    fixture.makeFolder(u"c/not-a-file"_qs);
    Form1& form = fixture.form();
    QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), u"В этой папке: %1 файлов"_qs.arg(files),
                              kPatienceMs);
}

void DriveAndRefreshTest::typedPatternNarrowsWithinOneTick()
{
    FormFixture fixture;
    for (const QString& name : {u"a.txt"_qs, u"B.TXT"_qs, u"c.doc"_qs, u"d"_qs}) {
        fixture.writeFile(u"c/"_qs + name, {});
    }
    Form1& form = fixture.form();
    // Waiting for the full count of 4 first shows that the list was complete, so the later 2 can
    // come only from the pattern.
    QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), u"В этой папке: 4 файлов"_qs, kPatienceMs);
    // With the old text selected, the first key typed replaces it; without this the new pattern
    // would be added to the old one.
    form.cmb1->lineEdit()->selectAll();
    // Case is ignored both in matching and in sorting: "*.TXT" finds a.txt as well as B.TXT, and
    // a.txt comes first although a capital B has the lower character code.
    QTest::keyClicks(form.cmb1->lineEdit(), u"*.TXT"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listedNames(), (QStringList{u"a.txt"_qs, u"B.TXT"_qs}),
                              kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), u"В этой папке: 2 файлов"_qs, kPatienceMs);

    form.cmb1->setCurrentIndex(6);  // "*.DOC", picked from the list
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listedNames(), QStringList{u"c.doc"_qs}, kPatienceMs);
}

void DriveAndRefreshTest::typedPatternStaysAsTyped_data()
{
    // Each pattern begins one of the ready ones, which the box must not put in its place.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("listed");
    // A pattern has to fit the whole name: "*.htm" takes index.htm and page.HTM but not
    // index.html, which a completion to "*.html" would bring in.
    QTest::newRow("*.htm") << u"*.htm"_qs << QStringList{u"index.htm"_qs, u"page.HTM"_qs};
    QTest::newRow("*.T") << u"*.T"_qs << QStringList{u"b.t"_qs};
    QTest::newRow("*.jp") << u"*.jp"_qs << QStringList{u"a.jp"_qs};
    // "*." stands for names without an extension, so only README is listed, although every other
    // name in the folder contains a dot.
    QTest::newRow("*.") << u"*."_qs << QStringList{u"README"_qs};
}

void DriveAndRefreshTest::typedPatternStaysAsTyped()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, listed);
    FormFixture fixture;
    // All rows share one folder, so each has neighbours that a longer ready pattern would match.
    // For "*.jp", photo.jpg must stay out and a.jp must stay in.
    for (const QString& name : {u"index.htm"_qs, u"page.HTM"_qs, u"index.html"_qs, u"b.t"_qs,
                                u"notes.txt"_qs, u"a.jp"_qs, u"photo.jpg"_qs, u"README"_qs}) {
        fixture.writeFile(u"c/"_qs + name, {});
    }
    Form1& form = fixture.form();
    form.show();
    // Keyboard focus is given only inside an active window, and completion in the box depends on
    // focus, so the test waits for the window before typing.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.cmb1->lineEdit()->setFocus();
    form.cmb1->lineEdit()->selectAll();
    QTest::keyClicks(form.cmb1->lineEdit(), typed);
    // Compared right after the last key, before any tick, so that text filled in by completion is
    // caught at the moment it would appear.
    QCOMPARE(form.cmb1->currentText(), typed);
    QTest::keyClick(form.cmb1->lineEdit(), Qt::Key_Return);  // the Sort, of nothing selected
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listedNames(), listed, kPatienceMs);
    QCOMPARE(form.cmb1->currentText(), typed);
    // By default an editable QComboBox adds the typed text to its list on Return. The unchanged
    // count of 20 shows that the ready patterns are left as they were.
    QCOMPARE(form.cmb1->count(), 20);
}

void DriveAndRefreshTest::scrollingThePatternListAppliesItAtOnce()
{
    FormFixture fixture;
    fixture.writeFile(u"c/a.txt"_qs, {});
    fixture.writeFile(u"c/b.ini"_qs, {});
    Form1& form = fixture.form();
    form.show();
    form.cmb1->setEditText(u"*.INI"_qs);
    form.cmb1->showPopup();
    QScrollBar* scroll = form.cmb1->view()->verticalScrollBar();
    // The popup must have something to scroll. With a maximum of 0 the new value would be cut back
    // to the old one, no change would be signalled and the pattern would not be applied.
    QVERIFY(scroll->maximum() > 0);
    scroll->setValue(scroll->value() + 1);
    // A plain comparison, not a waiting one: the list must already be narrowed by the scroll
    // itself and not by a later tick.
    QCOMPARE(fixture.listedNames(), QStringList{u"b.ini"_qs});
    QVERIFY(runtime::pointer() == runtime::PointerShape::Arrow);
    form.cmb1->hidePopup();
}

void DriveAndRefreshTest::selectionSurvivesTicksAndChangesOnDisk()
{
    FormFixture fixture;
    for (const QString& name : {u"1"_qs, u"2"_qs, u"3"_qs, u"4"_qs}) {
        fixture.writeFile(u"c/"_qs + name, {});
    }
    Form1& form = fixture.form();
    fixture.select({u"2"_qs, u"4"_qs});
    // Two ticks pass with nothing changed on disk, so the selection has been through plain
    // refreshes before the harder case below.
    QVERIFY(fixture.awaitTicks(2));

    // Another program adds one file and removes another.
    fixture.writeFile(u"c/0"_qs, {});
    // The two changes shift the rows. "2" and "4" were at rows 1 and 3; in the new list 0, 1, 2, 4
    // those rows hold "1" and "4". A selection kept by row would therefore come out wrong, and
    // only one kept by name passes.
    QVERIFY(QFile::remove(fixture.hostPath(u"c/3"_qs)));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listedNames(),
                              (QStringList{u"0"_qs, u"1"_qs, u"2"_qs, u"4"_qs}), kPatienceMs);
    QStringList selected;
    for (int i = 0; i < form.File1->count(); ++i) {
        if (form.File1->isSelected(i)) {
            selected << form.File1->name(i);
        }
    }
    QCOMPARE(selected, (QStringList{u"2"_qs, u"4"_qs}));
}

void DriveAndRefreshTest::deletedFolderMovesTheListUp()
{
    FormFixture fixture;
    fixture.makeFolder(u"c/Src/Deep"_qs);
    fixture.writeFile(u"c/top.txt"_qs, {});
    Form1& form = fixture.form();
    fixture.openSource(u"C:\\Src\\Deep"_qs);
    // Src goes together with Deep, so the parent is missing as well and the list has to climb two
    // levels to find a folder that exists.
    QVERIFY(QDir(fixture.hostPath(u"c/Src"_qs)).removeRecursively());
    QTRY_COMPARE_WITH_TIMEOUT(form.Dir1->path(), u"C:\\"_qs, kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), u"В этой папке: 1 файлов"_qs, kPatienceMs);
    QCOMPARE(fixture.listedNames(), QStringList{u"top.txt"_qs});
}

void DriveAndRefreshTest::folderListFollowsItsSubfolders()
{
    FormFixture fixture;
    Form1& form = fixture.form();
    // The model's first top-level row is the drive's root, and that row's children are the
    // subfolders shown. The names are read afresh at each call, so the lambda can be used inside a
    // waiting comparison.
    const auto subfolders = [&] {
        QStringList names;
        const QModelIndex root = form.DirOKSorter->model()->index(0, 0);
        for (int i = 0; i < form.DirOKSorter->model()->rowCount(root); ++i) {
            names << form.DirOKSorter->model()->index(i, 0, root).data().toString();
        }
        return names;
    };
    // Counts full rebuilds of the folder list. It is connected before the file is written so that
    // no reset caused by the file is missed.
    QSignalSpy redrawn(form.DirOKSorter->model(), &QAbstractItemModel::modelReset);

    // A file sorted into the folder leaves the folder list as it is.
    fixture.writeFile(u"c/sorted.txt"_qs, "s");
    // The file list shows the same folder, from the same events: once it has the file, the
    // folder list has heard of it too.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listedNames(), QStringList{u"sorted.txt"_qs}, kPatienceMs);
    QCOMPARE(redrawn.count(), 0);

    // The counterpart to the zero above: a new subfolder does appear, so the list was quiet
    // because nothing in it had changed and not because it had stopped listening.
    fixture.makeFolder(u"c/New"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(subfolders(), QStringList{u"New"_qs}, kPatienceMs);
}

void DriveAndRefreshTest::listsFollowAFolderMadeAgain()
{
    FormFixture fixture;
    fixture.makeFolder(u"c/Src"_qs);
    fixture.openSource(u"C:\\Src"_qs);
    Form1& form = fixture.form();
    // Another program deletes the folder and makes it again before the lists hear of it.
    QVERIFY(QDir(fixture.hostPath(u"c/Src"_qs)).removeRecursively());
    fixture.makeFolder(u"c/Src"_qs);
    fixture.writeFile(u"c/Src/first"_qs, {});
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listedNames(), QStringList{u"first"_qs}, kPatienceMs);
    QCOMPARE(form.Dir1->path(), u"C:\\Src"_qs);

    // Both lists still follow the new folder.
    fixture.writeFile(u"c/Src/second"_qs, {});
    fixture.makeFolder(u"c/Src/Sub"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listedNames(), (QStringList{u"first"_qs, u"second"_qs}),
                              kPatienceMs);
    const QModelIndex src = form.Dir1->model()->index(0, 0, form.Dir1->model()->index(0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(form.Dir1->model()->rowCount(src), 1, kPatienceMs);
}

void DriveAndRefreshTest::folderOfAnUnpluggedDriveIsNotOpened()
{
    FormFixture fixture;
    addDriveD(fixture, true);
    fixture.makeFolder(u"d/Photos/2024"_qs);
    Form1& form = fixture.form();
    fixture.openSource(u"D:\\Photos"_qs);
    form.show();
    // The row's rectangle and the mouse events below need a window that is laid out and on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    fixture.drives.setAttached(u'D', false);

    // The subfolder still shows; opening it must neither move the lists nor end the program.
    const QModelIndex photos = form.Dir1->model()->index(0, 0, form.Dir1->model()->index(0, 0));
    // The path through the model is D:\, then Photos, then 2024, each the first row below the one
    // before.
    const QModelIndex year = form.Dir1->model()->index(0, 0, photos);
    QCOMPARE(year.data().toString(), u"2024"_qs);
    const QPoint where = form.Dir1->visualRect(year).center();
    QTest::mouseClick(form.Dir1->viewport(), Qt::LeftButton, {}, where);
    QTest::mouseDClick(form.Dir1->viewport(), Qt::LeftButton, {}, where);
    QCOMPARE(form.Dir1->path(), u"D:\\Photos"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), u"В этой папке: 0 файлов"_qs, kPatienceMs);
    // Unlike a pick in the drive list, opening a folder on a missing drive does not ask for the
    // medium.
    QVERIFY(fixture.boxes.empty());

    // Plugged in again, it opens.
    fixture.drives.setAttached(u'D', true);
    // The click point worked out earlier is used again, which holds because the lists have not
    // moved and 2024 is still in the same row.
    QTest::mouseDClick(form.Dir1->viewport(), Qt::LeftButton, {}, where);
    QCOMPARE(form.Dir1->path(), u"D:\\Photos\\2024"_qs);
}

void DriveAndRefreshTest::volumesPluggedInLaterGetTheNextFreeLetter()
{
    FormFixture fixture;
    for (const char* folder : {"stick", "card", "disk"}) {
        fixture.makeFolder(QString::fromLatin1(folder));
    }
    const auto volume = [&](const char* folder, const char* name) {
        return runtime::Volume{QFile::encodeName(fixture.hostPath(QString::fromLatin1(folder))),
                               QString::fromLatin1(name)};
    };
    // H: is given its letter outright and not by the volume source. The letters handed out later
    // have to fit around it, and the list is ordered by letter although H: was added before the
    // stick.
    fixture.drives.addDrive(u'H', QFile::encodeName(fixture.hostPath(u"c"_qs)), u"user"_qs);
    std::vector<runtime::Volume> mounted = {volume("stick", "STICK")};
    fixture.drives.setVolumeSource([&] { return mounted; });
    Form1& form = fixture.form();
    const auto entries = [&] {
        QStringList texts;
        for (int i = 0; i < form.drv1->count(); ++i) {
            texts << form.drv1->itemText(i);
        }
        return texts;
    };
    QCOMPARE(entries(), (QStringList{u"c: [/]"_qs, u"d: [STICK]"_qs, u"h: [user]"_qs}));

    // Two more are plugged in and the stick is pulled; the list learns of it when opened.
    mounted = {volume("card", "CARD"), volume("disk", "DISK")};
    // Opening the popup is the step that makes the table look at the volume source again; until
    // then the list still shows the old entries.
    form.drv1->showPopup();
    form.drv1->hidePopup();
    // The pulled stick keeps its entry, so D: is not free and CARD and DISK get E: and F:. Giving
    // D: to CARD would make an old D: path lead to another medium.
    QCOMPARE(entries(), (QStringList{u"c: [/]"_qs, u"d: [STICK]"_qs, u"e: [CARD]"_qs,
                                     u"f: [DISK]"_qs, u"h: [user]"_qs}));
    QVERIFY(!fixture.drives.isReady(u'D'));
    QVERIFY(fixture.drives.isReady(u'F'));

    // Back at the same place, the stick keeps its letter.
    mounted.push_back(volume("stick", "STICK"));
    // The table is refreshed directly this time, with no popup involved.
    fixture.drives.refresh();
    QVERIFY(fixture.drives.isReady(u'D'));
    // C:, D:, E:, F: and H: make five: the returning stick was recognised and not given a sixth
    // entry.
    QCOMPARE(fixture.drives.drives().size(), std::size_t(5));
}

// QTEST_MAIN creates the application object that the form's widgets, timers and event loop need.
// The moc file is included last because its code needs the class defined above it.
QTEST_MAIN(DriveAndRefreshTest)
#include "tst_drive_and_refresh.moc"
