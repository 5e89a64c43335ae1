// The Delete and Select-all commands through the real window.
#include "form_fixture.h"
#include "unprivileged.h"

#include "runtime/forms/mouse_pointer.h"

#include <QAction>
#include <QCheckBox>
#include <QPaintEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives the file list, its Delete, Select-all and Sort buttons and the "Правка" undo item as a
// user would, by clicks and keys sent to the real window on folders made for the test. A test
// builds its own fixture, fills folders below the fixture's drive C:, opens one as the source and
// then acts on the widgets. Results are read back from the disk, from the message boxes the
// fixture recorded and from the list's selection, written as a row of "#" and "." characters.
// Gestures are plain values, so the range tests can hold whole sequences of them in a data table.
const QStringList kFour = {u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs};

// A click on a row or a key pressed in the file list, with the modifiers held.
struct Gesture {
    enum class Kind { Click, Key };
    Kind kind = Kind::Click;
    // A row of the list when kind is Click, a Qt::Key value when it is Key; perform() picks the
    // reading by kind, so the two must be set together, as click() and key() do.
    int rowOrKey = 0;
    Qt::KeyboardModifiers modifiers;
};
using Gestures = QList<Gesture>;

Gesture click(int row, Qt::KeyboardModifiers modifiers = {})
{
    return {Gesture::Kind::Click, row, modifiers};
}
Gesture shiftClick(int row)
{
    return click(row, Qt::ShiftModifier);
}
Gesture key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    return {Gesture::Kind::Key, key, modifiers};
}
// The keys passed here move the cursor, so with Shift held they extend the range. A letter with
// Shift is typed text instead and goes through key().
Gesture shift(Qt::Key movement)
{
    return key(movement, Qt::ShiftModifier);
}

// Sends one gesture through the event system, so the list's own handlers decide what it selects.
// Keys go to the list itself and clicks to its viewport, because visualRect() answers in viewport
// coordinates. A clicked row has to be scrolled into view beforehand, or its centre lies outside
// the viewport.
void perform(runtime::FileListBox* list, const Gesture& gesture)
{
    if (gesture.kind == Gesture::Kind::Key) {
        QTest::keyClick(list, static_cast<Qt::Key>(gesture.rowOrKey), gesture.modifiers);
        return;
    }
    const QRect row = list->visualRect(list->model()->index(gesture.rowOrKey, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, gesture.modifiers, row.center());
}

// Collects the parts of a widget painted while it lives.
class PaintRecorder : public QObject {
public:
    // Watches through an event filter, so widget and region must both outlive the recorder. A
    // caller declares the region first, which makes it the last of the two to go.
    PaintRecorder(QWidget* widget, QRegion* painted) : widget_(widget), painted_(painted)
    {
        widget_->installEventFilter(this);
    }
    ~PaintRecorder() override { widget_->removeEventFilter(this); }
    PaintRecorder(const PaintRecorder&) = delete;
    PaintRecorder& operator=(const PaintRecorder&) = delete;

protected:
    // Adds up the regions of the paint events, in the widget's own coordinates. Returning false
    // lets each event go on to the widget, which still paints itself.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget_ && event->type() == QEvent::Paint) {
            *painted_ += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }

private:
    QWidget* widget_;
    QRegion* painted_;
};

// The list's selection drawn as "#" for a selected row and "." for another, row by row.
QString selectionPicture(runtime::FileListBox* list)
{
    // Rows 0 and 2 selected out of four give "#.#.", so one string comparison checks every row and
    // a failure prints both pictures.
    QString picture;
    for (int i = 0; i < list->count(); ++i) {
        picture += list->isSelected(i) ? u'#' : u'.';
    }
    return picture;
}

const QStringList kSix = {u"a.jpg"_qs, u"b.jpg"_qs, u"c.jpg"_qs,
                          u"d.jpg"_qs, u"e.jpg"_qs, u"f.jpg"_qs};

// The window shown on a folder of these files, the file list focused; none if it lists others.
runtime::FileListBox* showFiles(FormFixture& fixture, const QStringList& names)
{
    // Each file holds its own name. The names must come in the order the list shows them, since
    // they are compared as a sequence: file2 is expected before file10.
    fixture.makeFolder(u"c/Files"_qs);
    for (const QString& name : names) {
        fixture.writeFile(u"c/Files/"_qs + name, name.toUtf8());
    }
    fixture.openSource(u"C:\\Files"_qs);
    Form1& form = fixture.form();
    form.show();
    // Keys and focus need an active window, so this waits for one. A null result leaves the
    // failing to the caller: QVERIFY returns without a value and cannot be used in a function that
    // returns a pointer.
    if (!QTest::qWaitForWindowActive(&form) || fixture.listedNames() != names) {
        return nullptr;
    }
    form.File1->setFocus();
    return form.File1;
}

// Gives each of the four files its own name as contents, so a later read tells not only that a
// file is there but that it is the right one. Files already in C:\Src stay and are listed along
// with these.
void prepareFour(FormFixture& fixture)
{
    fixture.makeFolder(u"c/Src"_qs);
    for (const QString& name : kFour) {
        fixture.writeFile(u"c/Src/"_qs + name, name.toUtf8());
    }
    fixture.openSource(u"C:\\Src"_qs);
}

}  // namespace

// Lets a list of gestures be a column of a data table, as QTest keeps its values by meta-type. It
// stands outside the unnamed namespace because the macro specialises a Qt template.
Q_DECLARE_METATYPE(Gestures)

class DeleteAndSelectTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest runs these slots in the order declared. One ending in _data fills the table for its
    // namesake, which then runs once for each row.
    void deletesTheSelectedFiles_data();
    void deletesTheSelectedFiles();
    void deletesALinkNotItsTarget();
    void failedDeleteReportsAndGoesOn_data();
    void failedDeleteReportsAndGoesOn();
    void selectAllSelectsEveryListedFile_data();
    void selectAllSelectsEveryListedFile();
    void clickOrSpaceTogglesTheFileUnderIt();
    void shiftSelectsARange_data();
    void shiftSelectsARange();
    void commandsTakeTheRangeSelected();
    void aFileArrivingSettlesTheRange();
    void aRangeIsDrawnAgainWhereItShows();
    void ctrlZTakesBackTheLastCommand_data();
    void ctrlZTakesBackTheLastCommand();
    void refusedTakeBackNamesEachFileOnALine();
};

void DeleteAndSelectTest::deletesTheSelectedFiles_data()
{
    QTest::addColumn<QStringList>("selected");
    // With nothing selected the command must leave all four files and show no box.
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("two of four") << QStringList{u"b"_qs, u"d"_qs};
}

void DeleteAndSelectTest::deletesTheSelectedFiles()
{
    QFETCH(QStringList, selected);
    FormFixture fixture;
    prepareFour(fixture);
    fixture.select(selected);
    fixture.form().cmdKillFile->click();
    for (const QString& name : kFour) {
        QCOMPARE(fixture.exists(u"c/Src/"_qs + name), !selected.contains(name));
    }
    QVERIFY(fixture.boxes.empty());
    QVERIFY(runtime::pointer() == runtime::PointerShape::Arrow);
}

void DeleteAndSelectTest::deletesALinkNotItsTarget()
{
    FormFixture fixture;
    prepareFour(fixture);
    // The target "a" is relative, so it resolves within C:\Src to the file a beside the link. The
    // list has to notice the new entry by itself, hence the wait below.
    QCOMPARE(symlink("a", QFile::encodeName(fixture.hostPath(u"c/Src/link"_qs)).constData()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.listedNames().contains(u"link"_qs), 5000);
    fixture.select({u"link"_qs});
    fixture.form().cmdKillFile->click();
    // Asks about the link itself. A plain existence check follows the link, so it would also say
    // "gone" if the target had been deleted and the link left dangling.
    QVERIFY(!QFileInfo(fixture.hostPath(u"c/Src/link"_qs)).isSymLink());
    QCOMPARE(fixture.readFile(u"c/Src/a"_qs), QByteArray("a"));
}

void DeleteAndSelectTest::failedDeleteReportsAndGoesOn_data()
{
    QTest::addColumn<bool>("readOnlyFolder");  // otherwise "b" vanished under the list
    // The number the box's text must begin with, after "Ошибка"; failedOn is the path it must end
    // with.
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("failedOn");
    QTest::addColumn<QStringList>("left");
    // The files a, b and c are selected. a is deleted, b fails, and the command stops there: c
    // stays although it was selected, and d was never chosen.
    QTest::newRow("file removed by another program")
        << false << 53 << u"C:\\Src\\b"_qs << QStringList{u"c"_qs, u"d"_qs};
    // The first file already fails, so all four are left.
    QTest::newRow("read-only folder")
        << true << 70 << u"C:\\Src\\a"_qs << QStringList{u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs};
}

void DeleteAndSelectTest::failedDeleteReportsAndGoesOn()
{
    QFETCH(bool, readOnlyFolder);
    QFETCH(int, number);
    QFETCH(QString, failedOn);
    QFETCH(QStringList, left);
    if (readOnlyFolder) {
        // Root is not held back by permission bits, so the read-only folder would refuse nothing.
        RUN_WITHOUT_PRIVILEGES();
    }
    FormFixture fixture;
    prepareFour(fixture);
    fixture.select({u"a"_qs, u"b"_qs, u"c"_qs});
    const QByteArray folder = QFile::encodeName(fixture.hostPath(u"c/Src"_qs));
    runtime::PointerShape pointerDuringBox = runtime::PointerShape::Arrow;
    // Called while the box is up, the only moment at which the pointer shown behind it can be
    // read.
    fixture.answer = [&](const runtime::MessageBoxRequest&) {
        pointerDuringBox = runtime::pointer();
        return runtime::MessageBoxResult::IdOk;
    };
    if (readOnlyFolder) {
        QCOMPARE(chmod(folder.constData(), 0555), 0);
    } else {
        QVERIFY(QFile::remove(fixture.hostPath(u"c/Src/b"_qs)));
    }
    // The list still shows the entries as they were when the user selected them.
    fixture.form().cmdKillFile->click();
    // Comes before the checks: a failing QCOMPARE returns at once and would leave a folder from
    // which nothing can be removed.
    QCOMPARE(chmod(folder.constData(), 0755), 0);

    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].style, 16);
    QCOMPARE(fixture.boxes[0].title, u"Velmora"_qs);
    QVERIFY2(fixture.boxes[0].text.startsWith(u"Ошибка %1: "_qs.arg(number)),
             qPrintable(fixture.boxes[0].text));
    QVERIFY2(fixture.boxes[0].text.endsWith(failedOn), qPrintable(fixture.boxes[0].text));
    // The command is still under way while its box shows, so the hourglass stays until the box is
    // answered, and the arrow is back once the click returns.
    QVERIFY(pointerDuringBox == runtime::PointerShape::Hourglass);
    QVERIFY(runtime::pointer() == runtime::PointerShape::Arrow);
    for (const QString& name : kFour) {
        QCOMPARE(fixture.exists(u"c/Src/"_qs + name), left.contains(name));
    }
    // The program goes on: the window still answers the next command.
    fixture.form().cmdSelectAll->click();
    QVERIFY(fixture.form().File1->isSelected(0));
}

void DeleteAndSelectTest::selectAllSelectsEveryListedFile_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("the button") << false;
    QTest::newRow("Ctrl+A in the file list") << true;
}

void DeleteAndSelectTest::selectAllSelectsEveryListedFile()
{
    QFETCH(bool, byKey);
    FormFixture fixture;
    fixture.makeFolder(u"c/Empty"_qs);
    fixture.makeFolder(u"c/Out"_qs);
    fixture.openSource(u"C:\\Empty"_qs);
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const auto selectAll = [&] {
        if (byKey) {
            form.File1->setFocus();
            QTest::keyClick(form.File1, Qt::Key_A, Qt::ControlModifier);
        } else {
            form.cmdSelectAll->click();
        }
    };
    // First on an empty folder: there is nothing to select, and the pointer must still come back
    // to the arrow.
    selectAll();
    QCOMPARE(form.File1->count(), 0);
    QVERIFY(runtime::pointer() == runtime::PointerShape::Arrow);

    prepareFour(fixture);
    fixture.openTarget(u"C:\\Out"_qs);
    // One row is selected beforehand, so a select-all that toggled the rows would clear it and
    // fail.
    form.File1->setSelected(1, true);
    selectAll();
    for (int i = 0; i < form.File1->count(); ++i) {
        QVERIFY(form.File1->isSelected(i));
    }
    // The Sort then copies all four, which shows that the commands see the same selection as the
    // list.
    form.cmd1->click();
    for (const QString& name : kFour) {
        QCOMPARE(fixture.readFile(u"c/Out/"_qs + name), name.toUtf8());
    }
}

// A list longer than its box, scrolled to its end: a click picks the row drawn under the
// pointer, and Space the current one.
void DeleteAndSelectTest::clickOrSpaceTogglesTheFileUnderIt()
{
    FormFixture fixture;
    fixture.makeFolder(u"c/Many"_qs);
    QStringList names;
    for (int i = 1; i <= 60; ++i) {
        names << u"file%1"_qs.arg(i);
        fixture.writeFile(u"c/Many/"_qs + names.back(), "x");
    }
    fixture.openSource(u"C:\\Many"_qs);
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    runtime::FileListBox* list = form.File1;
    QCOMPARE(fixture.listedNames(), names);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(list->currentIndex().row(), 59);
    QTest::keyClick(list, Qt::Key_Space);
    // The row at the top edge of the scrolled list. It must not be row 0, or a click that ignored
    // the scrolling would pass as well.
    const QModelIndex top = list->indexAt(QPoint(1, 1));
    QVERIFY(top.isValid() && top.row() > 0);  // scrolled down so that the last row shows
    QCOMPARE(list->visualRect(top).top(), 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(top).center());
    // Names come in list order, so the clicked row stands before file60, which Space selected.
    QCOMPARE(selectedNames(list), (QStringList{names[top.row()], names[59]}));
    QTest::keyClick(list, Qt::Key_Space);  // the click made its row the current one
    QCOMPARE(selectedNames(list), QStringList{names[59]});
}

// Each picture has six characters, one for each file of kSix, and shows the selection after the
// last gesture.
void DeleteAndSelectTest::shiftSelectsARange_data()
{
    QTest::addColumn<Gestures>("gestures");
    QTest::addColumn<QString>("selected");
    QTest::newRow("Shift+click after a click") << Gestures{click(0), shiftClick(4)} << u"#####."_qs;
    QTest::newRow("Shift+click above the anchor")
        << Gestures{click(4), shiftClick(1)} << u".####."_qs;
    QTest::newRow("Shift+click on the anchor itself")
        << Gestures{click(2), shiftClick(2)} << u"..#..."_qs;
    QTest::newRow("a second Shift+click replaces the range")
        << Gestures{click(1), shiftClick(4), shiftClick(0)} << u"##...."_qs;
    QTest::newRow("what was toggled outside the range stays")
        << Gestures{click(5), click(0), shiftClick(2)} << u"###..#"_qs;
    // Rows 3 and 0 are clicked, then the range 0 to 4 gives "#####.". Shrinking it to 0 to 1
    // returns rows 2 to 4 to their state before the range: 2 and 4 unselected, 3 selected by its
    // own click, hence "##.#..".
    QTest::newRow("a range replaced gives back what it covered")
        << Gestures{click(3), click(0), shiftClick(4), shiftClick(1)} << u"##.#.."_qs;
    QTest::newRow("a plain click still toggles one within a range")
        << Gestures{click(0), shiftClick(3), click(1)} << u"#.##.."_qs;
    QTest::newRow("a click after a range anchors the next one")
        << Gestures{click(0), shiftClick(1), click(4), shiftClick(5)} << u"##..##"_qs;
    // Ctrl+A selects all and the click clears row 1, so the range from it clears rows 1 to 3
    // instead of selecting them.
    QTest::newRow("after a click that cleared a file the range clears")
        << Gestures{key(Qt::Key_A, Qt::ControlModifier), click(1), shiftClick(3)} << u"#...##"_qs;
    // Down lands on row 1, since with nothing clicked the cursor counts as being on the first
    // file. Space clears that row, and the two Shift+Down clear rows 2 and 3.
    QTest::newRow("after Space that cleared a file Shift+Down clears")
        << Gestures{key(Qt::Key_A, Qt::ControlModifier), key(Qt::Key_Down), key(Qt::Key_Space),
                    shift(Qt::Key_Down), shift(Qt::Key_Down)}
        << u"#...##"_qs;
    QTest::newRow("Shift+Down extends from the clicked file")
        << Gestures{click(1), shift(Qt::Key_Down), shift(Qt::Key_Down)} << u".###.."_qs;
    QTest::newRow("Shift+Up takes back a row")
        << Gestures{click(1), shift(Qt::Key_Down), shift(Qt::Key_Down), shift(Qt::Key_Down),
                    shift(Qt::Key_Up)}
        << u".###.."_qs;
    QTest::newRow("Shift+End, then Shift+Home from the same anchor")
        << Gestures{click(2), shift(Qt::Key_End), shift(Qt::Key_Home)} << u"###..."_qs;
    // Wherever PgDn stops, PgUp comes back to row 0, and the range from anchor 1 is rows 0 to 1.
    QTest::newRow("Shift+PgDn, then Shift+PgUp")
        << Gestures{click(1), shift(Qt::Key_PageDown), shift(Qt::Key_PageUp)} << u"##...."_qs;
    QTest::newRow("Shift+Down with nothing clicked starts at the first file")
        << Gestures{shift(Qt::Key_Down)} << u"##...."_qs;
    // Moving to row 2 does not select it, yet the range from there selects rows 2 and 3: only an
    // anchor that was toggled off makes a range clear.
    QTest::newRow("a move without Shift starts the next range where it stops")
        << Gestures{click(0), key(Qt::Key_Down), key(Qt::Key_Down), shift(Qt::Key_Down)}
        << u"#.##.."_qs;
    QTest::newRow("Shift+click after moving by keys ranges from the cursor")
        << Gestures{key(Qt::Key_End), key(Qt::Key_Up), shiftClick(2)} << u"..###."_qs;
    // Shift here belongs to the letter. The cursor jumps to d.jpg, row 3, with nothing selected on
    // the way, and Shift+Down then ranges over rows 3 and 4.
    QTest::newRow("a capital typed jumps to its file without extending")
        << Gestures{click(0), key(Qt::Key_D, Qt::ShiftModifier), shift(Qt::Key_Down)}
        << u"#..##."_qs;
}

// As a list of checked entries does where Shift extends: the range from the anchor, the file
// last clicked or moved to, takes the anchor's state and replaces the last range from there.
void DeleteAndSelectTest::shiftSelectsARange()
{
    QFETCH(Gestures, gestures);
    QFETCH(QString, selected);
    FormFixture fixture;
    runtime::FileListBox* list = showFiles(fixture, kSix);
    QVERIFY(list != nullptr);
    for (const Gesture& gesture : gestures) {
        perform(list, gesture);
    }
    QCOMPARE(selectionPicture(list), selected);
}

// What a click and a Shift+click selected is what the Sort copies and Delete takes away.
void DeleteAndSelectTest::commandsTakeTheRangeSelected()
{
    FormFixture fixture;
    runtime::FileListBox* list = showFiles(fixture, kSix);
    QVERIFY(list != nullptr);
    fixture.makeFolder(u"c/Out"_qs);
    fixture.openTarget(u"C:\\Out"_qs);
    perform(list, click(0));
    perform(list, shiftClick(4));
    const QStringList range = kSix.mid(0, 5);
    QCOMPARE(selectedNames(list), range);
    Form1& form = fixture.form();
    // The Sort goes first, as it leaves the source files and the selection in place for the Delete
    // that follows.
    form.cmd1->click();
    QCOMPARE(QDir(fixture.hostPath(u"c/Out"_qs)).entryList(QDir::Files), range);
    form.cmdKillFile->click();
    QCOMPARE(QDir(fixture.hostPath(u"c/Files"_qs)).entryList(QDir::Files), kSix.mid(5));
    QVERIFY(fixture.boxes.empty());
}

// The rows move under the range, so the range from the same anchor no longer replaces it: what
// it selected stays selected, and a file that came meanwhile is not selected by being passed.
void DeleteAndSelectTest::aFileArrivingSettlesTheRange()
{
    FormFixture fixture;
    runtime::FileListBox* list = showFiles(fixture, kSix);
    QVERIFY(list != nullptr);
    perform(list, click(1));
    perform(list, shiftClick(4));
    // Sorts before a.jpg, so every row moves down by one: ".####." becomes "..####.", with the
    // same four files selected.
    fixture.writeFile(u"c/Files/0.jpg"_qs, "x");
    QTRY_COMPARE(list->count(), 7);
    QCOMPARE(selectionPicture(list), u"..####."_qs);
    // Before the arrival this would have cut the range back to row 3; now rows 4 and 5 stay
    // selected. The next one, up to row 0, only adds the two rows above.
    perform(list, shiftClick(3));
    QCOMPARE(selectionPicture(list), u"..####."_qs);
    perform(list, shiftClick(0));
    QCOMPARE(selectionPicture(list), u"######."_qs);
}

// A range from above the rows in view into them: the rows of it that show are drawn again.
void DeleteAndSelectTest::aRangeIsDrawnAgainWhereItShows()
{
    QStringList names;
    for (int i = 1; i <= 60; ++i) {
        names << u"file%1"_qs.arg(i);
    }
    FormFixture fixture;
    runtime::FileListBox* list = showFiles(fixture, names);
    QVERIFY(list != nullptr);
    perform(list, click(5));
    list->verticalScrollBar()->setValue(20);
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    // Paints still pending from showing and scrolling are done before the recorder starts, or they
    // would count as the range's own.
    QCoreApplication::processEvents();
    QRegion painted;
    PaintRecorder recorder(list->viewport(), &painted);
    perform(list, shiftClick(24));
    const QRect shown = list->visualRect(list->model()->index(20, 0))
                            .united(list->visualRect(list->model()->index(24, 0)));
    // Painting happens later, from the event loop, hence the retry. It may cover more than rows 20
    // to 24, but must leave no part of them out.
    QTRY_VERIFY(QRegion(shown).subtracted(painted).isEmpty());
    // Rows 5 to 24, the ones out of view included.
    QCOMPARE(selectionPicture(list).count(u'#'), 20);
}

void DeleteAndSelectTest::ctrlZTakesBackTheLastCommand_data()
{
    QTest::addColumn<bool>("sort");
    QTest::addColumn<QString>("item");
    QTest::newRow("delete") << false << u"Отменить удаление"_qs;
    QTest::newRow("sort with the delete box checked") << true << u"Отменить сортировку"_qs;
}

// The "Правка" item names the command Ctrl+Z takes back, once; then it is greyed again.
void DeleteAndSelectTest::ctrlZTakesBackTheLastCommand()
{
    QFETCH(bool, sort);
    QFETCH(QString, item);
    FormFixture fixture;
    // A home trash on the test folder's own volume, whatever /tmp is.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(fixture.hostPath(u"data"_qs)));
    // Runs on a failed check too, so the changed variable does not reach the tests after this one
    // in the same process.
    const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", dataHome); });
    prepareFour(fixture);
    fixture.makeFolder(u"c/Out"_qs);
    fixture.openTarget(u"C:\\Out"_qs);
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    fixture.select({u"b"_qs, u"d"_qs});
    if (sort) {
        form.ChkMsgKill->setChecked(true);
        form.cmd1->click();
    } else {
        form.cmdKillFile->click();
    }
    QVERIFY(!fixture.exists(u"c/Src/b"_qs));
    QVERIFY(form.mnuEditUndo->isEnabled());
    QCOMPARE(form.mnuEditUndo->text(), item);

    QTest::keyClick(form.File1, Qt::Key_Z, Qt::ControlModifier);
    // b and d are back with their contents, and a and c were never touched.
    for (const QString& name : kFour) {
        QCOMPARE(fixture.readFile(u"c/Src/"_qs + name), name.toUtf8());
    }
    // Taking back a Sort also removes its copies from the target; after a Delete the folder was
    // empty all along.
    QCOMPARE(QDir(fixture.hostPath(u"c/Out"_qs)).entryList(QDir::Files), QStringList());
    QVERIFY(!form.mnuEditUndo->isEnabled());
    QVERIFY(fixture.boxes.empty());
    QVERIFY(runtime::pointer() == runtime::PointerShape::Arrow);
}

// The copies edited since the sort stay, and the box names each on a line of its own, by its
// path in the lists' form; a line feed in a name is shown, not obeyed.
void DeleteAndSelectTest::refusedTakeBackNamesEachFileOnALine()
{
    FormFixture fixture;
    const QString broken = u"e\nf"_qs;
    fixture.makeFolder(u"c/Src"_qs);
    // Written before prepareFour() opens the folder, so the list has this file from the start.
    fixture.writeFile(u"c/Src/"_qs + broken, "e");
    prepareFour(fixture);
    fixture.makeFolder(u"c/Out"_qs);
    fixture.openTarget(u"C:\\Out"_qs);
    Form1& form = fixture.form();
    fixture.select({u"b"_qs, u"d"_qs, broken});
    form.cmd1->click();
    for (const QString& name : {u"b"_qs, broken}) {
        // Only two of the three copies are changed; d stays as sorted and can still be taken back.
        fixture.writeFile(u"c/Out/"_qs + name, "edited since");
    }

    form.mnuEditUndo->trigger();
    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    // Splitting at line feeds is itself a check: one left raw in the name would yield an extra
    // line. The box shows it as the visible sign U+240A.
    QStringList lines = fixture.boxes.front().text.split(u'\n');
    QCOMPARE(lines.takeFirst(),
             u"Не удалось отменить для этих файлов: их изменили или их место "
             u"заняли после команды, или их удалили без корзины."_qs);
    QCOMPARE(lines.takeFirst(), QString());
    // The order in which the box names the files is left open.
    lines.sort();
    QCOMPARE(lines, (QStringList{u"C:\\Out\\b"_qs, u"C:\\Out\\e\u240Af"_qs}));
    QVERIFY(!fixture.exists(u"c/Out/d"_qs));
    QCOMPARE(fixture.readFile(u"c/Out/b"_qs), QByteArray("edited since"));
}

// The class with Q_OBJECT is defined in this source file, so its moc output is included right
// below; without it the meta-object would be undefined when linking.
QTEST_MAIN(DeleteAndSelectTest)
#include "tst_delete_and_select.moc"
