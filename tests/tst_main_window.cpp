// The main window as it opens: its controls, their places and colours, the tab order, the
// start state, and the folder list driving the file list.
#include "child_test.h"
#include "form_fixture.h"
#include "raw_files.h"

#include "about_window/frm_avtor.h"
#include "runtime/files/drives/named_folder.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/paths/name_bytes.h"
#include "runtime/forms/drive_list_box.h"

#include <QAccessible>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

class MainWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsInItsStartState();
    void controlsSitWhereTheLayoutSays_data();
    void controlsSitWhereTheLayoutSays();
    void windowIsFramelessAndFixed();
    void windowIsWholeOnItsScreen_data();
    void windowIsWholeOnItsScreen();
    void tabOrderFollowsTheLayout();
    void everyControlShowsItsFocus_data();
    void everyControlShowsItsFocus();
    void labelsAreGreenOnBlack();
    void checkBoxTextIsOnTheWindowColour();
    void menusUseTheWindowFont();
    void openingAFolderMovesTheFileList();
    void keysOpenAndLeaveFolders_data();
    void keysOpenAndLeaveFolders();
    void openedFoldersAreDrawnOpen_data();
    void openedFoldersAreDrawnOpen();
    void focusedFolderListFramesItsCurrentRow_data();
    void focusedFolderListFramesItsCurrentRow();
    void controlsHaveAccessibleNames_data();
    void controlsHaveAccessibleNames();
    void screenReaderReadsTheListsEntries();
    void opensTheFoldersNamedAtStart_data();
    void opensTheFoldersNamedAtStart();
    void enterRunsTheSortUnlessOnAnotherButton();
    void aboutOpensOnceAndLeavesTheWindowUsable();
};

void MainWindowTest::startsInItsStartState()
{
    FormFixture fixture;
    fixture.writeFile(QStringLiteral("c/a.txt"), "a");
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QCOMPARE(form.cmb1->currentText(), QStringLiteral("*.*"));
    // The comparison below is by position, so this is the order the user sees as well as the set
    // of patterns. There are 20, a number the Enter test counts on.
    const QStringList patterns = {u"*.*"_qs,   u"*.EXE"_qs, u"*.BAT"_qs,  u"*.COM"_qs, u"*.SYS"_qs,
                                  u"*.TXT"_qs, u"*.DOC"_qs, u"*.XLS"_qs,  u"*.BMP"_qs, u"*.GIF"_qs,
                                  u"*.JPG"_qs, u"*.DWG"_qs, u"*.HTML"_qs, u"*.HTM"_qs, u"*.ZIP"_qs,
                                  u"*.RAR"_qs, u"*.ARJ"_qs, u"*.REG"_qs,  u"*.INF"_qs, u"*.INI"_qs};
    QStringList listed;
    for (int i = 0; i < form.cmb1->count(); ++i) {
        listed << form.cmb1->itemText(i);
    }
    QCOMPARE(listed, patterns);
    QCOMPARE(form.Dir1->path(), QStringLiteral("C:\\"));
    QCOMPARE(form.DirOKSorter->path(), QStringLiteral("C:\\"));
    QCOMPARE(form.File1->folder(), QStringLiteral("C:\\"));
    QCOMPARE(fixture.listedNames(), QStringList{QStringLiteral("a.txt")});
    QCOMPARE(form.windowTitle(), QString());
    // The tab order tests start counting from this control.
    QCOMPARE(form.focusWidget(), form.File1);
    QVERIFY(form.ChkMsgKill->checkState() == Qt::Unchecked);
    QVERIFY(form.Timer1->isActive());
    QCOMPARE(form.Timer1->interval(), 500);
    QCOMPARE(form.drv1->drive(), QStringLiteral("c: [/]"));
    // Being the default button is what lets Enter run the sort from controls that are not buttons.
    QVERIFY(form.cmd1->isDefault());

    const QList<QAction*> menus = form.menuBar()->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus.front()->text(), QStringLiteral("Помощь"));
    QCOMPARE(form.mnuHelpAvtor->text(), QStringLiteral("Автор"));
    // Nothing to take back yet: "Правка" after "Помощь", its one item greyed.
    QCOMPARE(menus.back()->text(), QStringLiteral("Правка"));
    QVERIFY(!form.mnuEditUndo->isEnabled());
    QCOMPARE(form.mnuEditUndo->shortcut(), QKeySequence(QKeySequence::Undo));
}

void MainWindowTest::controlsSitWhereTheLayoutSays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("pixels");
    // Compared for labels and buttons only. The lists and combo boxes leave it empty, and the test
    // passes over it for them.
    QTest::addColumn<QString>("text");
    // Twips divided by 15.
    QTest::newRow("LblDirPapka") << u"LblDirPapka"_qs << QRect(24, 0, 105, 17)
                                 << u"Выберите папку:"_qs;
    // As an example of the scale, 8, 16, 161 and 216 pixels stand for 120, 240, 2415 and 3240
    // twips.
    QTest::newRow("Dir1") << u"Dir1"_qs << QRect(8, 16, 161, 216) << QString();
    QTest::newRow("lblDirFile") << u"lblDirFile"_qs << QRect(160, 0, 177, 17)
                                << u"Выберите фал(ы) для сортировки:"_qs;
    QTest::newRow("File1") << u"File1"_qs << QRect(176, 16, 161, 214) << QString();
    QTest::newRow("lblCopyFail") << u"lblCopyFail"_qs << QRect(360, 0, 113, 17)
                                 << u"Куда сортировать:"_qs;
    QTest::newRow("DirOKSorter") << u"DirOKSorter"_qs << QRect(344, 16, 153, 216) << QString();
    QTest::newRow("lblDrive") << u"lblDrive"_qs << QRect(32, 240, 81, 17) << u"Выберите диск:"_qs;
    QTest::newRow("drv1") << u"drv1"_qs << QRect(24, 256, 105, 21) << QString();
    QTest::newRow("ChkMsgKill") << u"ChkMsgKill"_qs << QRect(152, 256, 193, 21)
                                << u"Удаль файлы после сортировки!"_qs;
    QTest::newRow("lblRashurenie")
        << u"lblRashurenie"_qs << QRect(360, 240, 129, 17) << u"Выбирите расширение:"_qs;
    QTest::newRow("cmb1") << u"cmb1"_qs << QRect(368, 256, 105, 21) << QString();
    QTest::newRow("cmdSelectAll") << u"cmdSelectAll"_qs << QRect(16, 288, 113, 33)
                                  << u"Выделить все файлы в списке!"_qs;
    QTest::newRow("cmd1") << u"cmd1"_qs << QRect(192, 288, 113, 33) << u"Рассортеровать"_qs;
    QTest::newRow("cmdKillFile") << u"cmdKillFile"_qs << QRect(376, 288, 113, 33)
                                 << u"Удалить выделиные файлы"_qs;
}

// Looks the control up by its object name, so a control renamed in the form needs its row renamed
// too. One row for each control lets a failure name the control it belongs to.
void MainWindowTest::controlsSitWhereTheLayoutSays()
{
    QFETCH(QString, name);
    QFETCH(QRect, pixels);
    QFETCH(QString, text);
    FormFixture fixture;
    auto* control = fixture.form().findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    // The geometry counts from the control's parent widget, not from the screen or the window's
    // frame, so the menu bar's height does not enter into it.
    QCOMPARE(control->geometry(), pixels);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), text);
        // Only the horizontal flag is masked out, which leaves the vertical alignment free. The
        // button branch below takes in the check box as well, as QCheckBox is a QAbstractButton.
        QVERIFY(label->alignment() & Qt::AlignHCenter);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QCOMPARE(button->text(), text);
    }
}

void MainWindowTest::windowIsFramelessAndFixed()
{
    FormFixture fixture;
    Form1& form = fixture.form();
    QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    // The central widget is measured, not the window, whose height also includes the menu bar.
    QCOMPARE(form.centralWidget()->size(), QSize(502, 326));
    // Equal limits are what keep the window from being resized, whatever size they hold.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    // Read without calling show() in this test, because a window manager may place a shown window
    // elsewhere.
    QCOMPARE(form.pos(), QPoint(154, 131));
    QVERIFY(form.cmb1->isEditable());
}

namespace {

// Where the window is to stand on the virtual screen.
enum class Place {
    Stored,    // at its stored place, (154, 131)
    PulledIn,  // moved in from the right and bottom edges it overhung, and no further
    Corner,    // larger than the screen: its top-left corner at the screen's
};

// Whether the control lies on the screen area, all of it.
bool onArea(const QWidget* control, const QRect& area)
{
    return area.contains(QRect(control->mapToGlobal(QPoint(0, 0)), control->size()));
}

QString rectText(const QRect& rect)
{
    return u"%1x%2 at %3,%4"_qs.arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y());
}

}  // namespace

void MainWindowTest::windowIsWholeOnItsScreen_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("scale");
    // The desktop's work area set once the window is shown (a panel, a smaller screen), if any.
    QTest::addColumn<QString>("workArea");
    QTest::addColumn<Place>("place");
    QTest::newRow("1x on 1280x800") << u"1280x800"_qs << u"1"_qs << QString() << Place::Stored;
    QTest::newRow("2x on 1280x800") << u"1280x800"_qs << u"2"_qs << QString() << Place::PulledIn;
    QTest::newRow("1x on 600x400") << u"600x400"_qs << u"1"_qs << QString() << Place::PulledIn;
    QTest::newRow("1x, the work area shrinks to 600x400")
        << u"1280x800"_qs << u"1"_qs << u"0, 0, 600, 400"_qs << Place::PulledIn;
    QTest::newRow("1x on 400x300") << u"400x300"_qs << u"1"_qs << QString() << Place::Corner;
}

// On a real X server the window, which has no border to drag it by, is where the user can see
// and reach it: every control on the screen wherever the window fits, its top-left where not.
// The About window too.
void MainWindowTest::windowIsWholeOnItsScreen()
{
    QFETCH(QString, screen);
    QFETCH(QString, scale);
    QFETCH(QString, workArea);
    QFETCH(Place, place);
    constexpr const char* kOnXvfb = "VELMORA_ON_XVFB";
    if (!qEnvironmentVariableIsSet(kOnXvfb)) {
        for (const QString& tool : {u"xvfb-run"_qs, u"xprop"_qs}) {
            if (QStandardPaths::findExecutable(tool).isEmpty()) {
                QSKIP(qPrintable(tool + u" not installed (packages xvfb, x11-utils)"_qs));
            }
        }
        // A display number of its own, away from the other tests' virtual servers.
        const QString display = QString::number(5200 + QCoreApplication::applicationPid() % 4000);
        const ChildTest child =
            rerunInChild(kOnXvfb, {u"xvfb-run"_qs, u"-a"_qs, u"-n"_qs, display, u"-s"_qs,
                                   u"-screen 0 "_qs + screen + u"x24"_qs, u"env"_qs,
                                   u"QT_QPA_PLATFORM=xcb"_qs, u"QT_SCALE_FACTOR="_qs + scale});
        QVERIFY2(child.passed, child.output.constData());
        return;
    }
    FormFixture fixture;
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (!workArea.isEmpty()) {
        QCOMPARE(
            QProcess::execute(u"xprop"_qs, {u"-root"_qs, u"-f"_qs, u"_NET_WORKAREA"_qs, u"32c"_qs,
                                            u"-set"_qs, u"_NET_WORKAREA"_qs, workArea}),
            0);
        QTRY_COMPARE(form.screen()->availableGeometry().width(), 600);
    }
    const QRect area = form.screen()->availableGeometry();
    QTRY_VERIFY2(place == Place::Corner || area.contains(form.frameGeometry()),
                 qPrintable(rectText(form.frameGeometry()) + u" on "_qs + rectText(area)));
    const QRect frame = form.frameGeometry();
    switch (place) {
        case Place::Stored:
            QCOMPARE(frame.topLeft(), QPoint(154, 131));
            break;
        case Place::PulledIn:
            QCOMPARE(frame.right() == area.right() || frame.x() == 154, true);
            QCOMPARE(frame.bottom(), area.bottom());
            break;
        case Place::Corner:
            QCOMPARE(frame.topLeft(), area.topLeft());
            break;
    }
    if (place != Place::Corner) {
        QVERIFY(onArea(form.menuBar(), area));
        for (QWidget* control :
             form.centralWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            QVERIFY2(onArea(control, area), qPrintable(control->objectName()));
        }
    }

    form.mnuHelpAvtor->trigger();
    QWidget* about = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<FrmAvtor*>(window) != nullptr) {
            about = window;
        }
    }
    QVERIFY(about != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(about));
    QVERIFY(area.contains(about->frameGeometry()));
}

// Tab visits every control and Shift+Tab the same ones backwards, each round ending where it began.
void MainWindowTest::tabOrderFollowsTheLayout()
{
    FormFixture fixture;
    Form1& form = fixture.form();
    form.show();
    // Until the window is active QApplication::focusWidget() may be null, and there would be no
    // widget to send the keys to.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Begins with File1, where the focus starts, and follows the ring from there. A control added
    // to the window has to be added here, to the names in the next test's table and to the 9 in
    // its loop.
    const QList<QWidget*> expected = {form.File1,        form.cmd1,        form.cmb1,
                                      form.Dir1,         form.drv1,        form.ChkMsgKill,
                                      form.cmdSelectAll, form.cmdKillFile, form.DirOKSorter};
    // Notes the focused control before each key press, so the first entry is where the round
    // began. After as many presses as there are controls the focus should be back there, which the
    // caller checks separately.
    const auto visit = [&](Qt::Key key) {
        QList<QWidget*> visited;
        for (int i = 0; i < expected.size(); ++i) {
            QWidget* focused = QApplication::focusWidget();
            // The editable pattern box gives the focus to its line edit.
            visited << (focused != nullptr && focused->parentWidget() == form.cmb1 ? form.cmb1
                                                                                   : focused);
            // Sent to the widget that really has the focus, the line edit in the case of the
            // pattern box, as a typed key would be.
            QTest::keyClick(focused, key);
        }
        return visited;
    };
    QCOMPARE(visit(Qt::Key_Tab), expected);
    QCOMPARE(QApplication::focusWidget(), form.File1);  // round again
    QList<QWidget*> backwards = {form.File1};
    // Reversed, the list runs from DirOKSorter down to File1. File1 is already in front, so
    // stopping one short of rend() keeps it from appearing twice, and the result is File1,
    // DirOKSorter, cmdKillFile and so on to cmd1.
    std::copy(expected.rbegin(), expected.rend() - 1, std::back_inserter(backwards));
    // Qt reports Shift+Tab as a key of its own, Key_Backtab.
    QCOMPARE(visit(Qt::Key_Backtab), backwards);
    QCOMPARE(QApplication::focusWidget(), form.File1);
}

void MainWindowTest::everyControlShowsItsFocus_data()
{
    QTest::addColumn<int>("tabs");  // from File1, where the focus starts
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("filesListed");
    const char* const order[] = {"File1",      "cmd1",         "cmb1",        "Dir1",       "drv1",
                                 "ChkMsgKill", "cmdSelectAll", "cmdKillFile", "DirOKSorter"};
    // The position in the array is the number of Tab presses from File1: 0 for File1 itself, 3 for
    // Dir1, 8 for DirOKSorter. The array must therefore keep the order of the tab ring.
    for (int tabs = 0; tabs < static_cast<int>(std::size(order)); ++tabs) {
        QTest::newRow(order[tabs]) << tabs << QString::fromLatin1(order[tabs]) << true;
    }
    // With no file there is no row to carry a focus mark, so the empty list has to show the focus
    // by itself.
    QTest::newRow("File1 listing nothing") << 0 << u"File1"_qs << false;
}

// The focus reached by the keyboard, as a user moves it, changes what the control shows.
void MainWindowTest::everyControlShowsItsFocus()
{
    QFETCH(int, tabs);
    QFETCH(QString, name);
    QFETCH(bool, filesListed);
    FormFixture fixture;
    if (filesListed) {
        fixture.writeFile(u"c/a.txt"_qs, "a");
    }
    fixture.makeFolder(u"c/Docs"_qs);
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* control = form.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    // A full round first: a style may show the focus only once the keyboard has moved it.
    for (int i = 0; i < 9 + tabs; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The second half is for the pattern box, whose line edit holds the focus in its place.
    QVERIFY(control->hasFocus() || control->isAncestorOf(QApplication::focusWidget()));
    const QImage focused = control->grab().toImage();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Makes sure the focus has left the control altogether, inner widgets included, or the
    // comparison of the pictures would say nothing.
    QVERIFY(!control->hasFocus() && !control->isAncestorOf(QApplication::focusWidget()));
    QVERIFY(control->grab().toImage() != focused);
}

void MainWindowTest::labelsAreGreenOnBlack()
{
    FormFixture fixture;
    Form1& form = fixture.form();
    // grab() paints the window into a pixmap by itself, so the colours can be read without showing
    // the window.
    const QImage shot = form.grab().toImage();
    // The background is held against the palette's button text colour, and a line further down
    // pins that colour to black. A palette with another colour there fails the test at that line.
    const QColor black = QApplication::palette().color(QPalette::ButtonText);
    // The picture covers the whole window with its menu bar, while layout positions count from the
    // central widget, so this offset has to be added.
    const QPoint clientTop = form.centralWidget()->mapTo(&form, QPoint(0, 0));
    // Background between the controls, below the target list.
    QCOMPARE(shot.pixelColor(clientTop + QPoint(498, 240)), black);
    QCOMPARE(black, QColor(Qt::black));
    // The casts give all three the one type that a braced list in a range-based for needs.
    for (QWidget* label :
         {static_cast<QWidget*>(form.LblDirPapka), static_cast<QWidget*>(form.lblDrive),
          static_cast<QWidget*>(form.ChkMsgKill)}) {
        const QRect area(label->mapTo(&form, QPoint(0, 0)), label->size());
        bool green = false;
        // One pixel of the right colour is enough, so both loops end at the first hit.
        for (int y = area.top(); y <= area.bottom() && !green; ++y) {
            for (int x = area.left(); x <= area.right() && !green; ++x) {
                const QColor c = shot.pixelColor(x, y);
                // The text colour is 0, 128, 0. Smoothed edges of letters are mixed with the black
                // behind them, so a half covered pixel has about 64 green and does not count,
                // while a nearly full one above 90 does.
                green = c.green() > 90 && c.red() < 40 && c.blue() < 40;
            }
        }
        QVERIFY2(green, qPrintable(label->objectName()));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    }
    QCOMPARE(form.lblRashurenie->palette().color(QPalette::Window),
             QApplication::palette("QMenu").color(QPalette::WindowText));
}

void MainWindowTest::checkBoxTextIsOnTheWindowColour()
{
    FormFixture fixture;
    Form1& form = fixture.form();
    const QImage shot = form.grab().toImage();
    // Asks the style where the check box keeps its text, as the space taken by the box itself
    // differs between styles. The style answers in the check box's coordinates, hence the shift
    // into those of the picture.
    QStyleOptionButton option;
    option.initFrom(form.ChkMsgKill);
    const QRect text = form.ChkMsgKill->style()
                           ->subElementRect(QStyle::SE_CheckBoxContents, &option, form.ChkMsgKill)
                           .translated(form.ChkMsgKill->mapTo(&form, QPoint(0, 0)));
    QVERIFY(!text.isEmpty());
    // Only green text and its black background, no grey between the letters.
    int black = 0;
    for (int y = text.top(); y <= text.bottom(); ++y) {
        for (int x = text.left(); x <= text.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Grey has equal parts of red, green and blue, so a light grey fails on red and blue.
            // Any green on black passes, smoothed edges included.
            QVERIFY2(c.red() < 40 && c.blue() < 40,
                     qPrintable(QStringLiteral("%1 at %2, %3").arg(c.name()).arg(x).arg(y)));
            black += c == QColor(Qt::black) ? 1 : 0;
        }
    }
    // The loop above would also accept an area filled with green, so more than half of it has to
    // be pure black. An area of 170 by 21 has 3570 pixels and needs at least 1786 black ones.
    QVERIFY(black > text.width() * text.height() / 2);
}

void MainWindowTest::menusUseTheWindowFont()
{
    FormFixture fixture;
    Form1& form = fixture.form();
    // Qt can take separate fonts for menu bars and menus from the platform, so it is not a given
    // that they share the window's.
    QCOMPARE(form.menuBar()->font(), form.font());
    QCOMPARE(form.mnuHelp->font(), form.font());
}

void MainWindowTest::openingAFolderMovesTheFileList()
{
    FormFixture fixture;
    fixture.makeFolder(QStringLiteral("c/Docs/Old"));
    fixture.writeFile(QStringLiteral("c/Docs/report.doc"), "r");
    fixture.writeFile(QStringLiteral("c/root.txt"), "t");
    Form1& form = fixture.form();
    QCOMPARE(fixture.listedNames(), QStringList{QStringLiteral("root.txt")});

    // Double-clicking "Docs" below the root opens it.
    const QModelIndex root = form.Dir1->model()->index(0, 0);
    const QModelIndex docs = form.Dir1->model()->index(0, 0, root);
    QCOMPARE(docs.data().toString(), QStringLiteral("Docs"));
    form.show();
    // The place of a row on the screen is asked for next, so the window is shown and laid out
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QPoint where = form.Dir1->visualRect(docs).center();
    // Item views receive the mouse through their viewport, and visualRect() gives positions in the
    // viewport's coordinates.
    QTest::mouseClick(form.Dir1->viewport(), Qt::LeftButton, {}, where);
    QCOMPARE(form.Dir1->path(), QStringLiteral("C:\\"));  // a single click only picks it
    QTest::mouseDClick(form.Dir1->viewport(), Qt::LeftButton, {}, where);
    QCOMPARE(form.Dir1->path(), QStringLiteral("C:\\Docs"));
    // Three things have to agree after the folder opens: the path of Dir1, the folder of File1 and
    // the names File1 lists.
    QCOMPARE(form.File1->folder(), QStringLiteral("C:\\Docs"));
    QCOMPARE(fixture.listedNames(), QStringList{QStringLiteral("report.doc")});
    // The target list keeps its own folder; opening one in the source list must not move it.
    QCOMPARE(form.DirOKSorter->path(), QStringLiteral("C:\\"));
}

namespace {

// The same case for the source and the target folder list.
void addBothFolderLists()
{
    QTest::addColumn<QString>("list");
    QTest::newRow("Dir1") << u"Dir1"_qs;
    QTest::newRow("DirOKSorter") << u"DirOKSorter"_qs;
}

// The folder list's entry of that name, or an invalid index.
QModelIndex folderEntry(const runtime::FolderListBox* list, const QString& name)
{
    const QAbstractItemModel* model = list->model();
    return model
        ->match(model->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly | Qt::MatchRecursive)
        .value(0);
}

// The entries, top to bottom, whose icon shows this picture's 16-pixel drawing at 1x and its
// 32-pixel one at 2x, in the mode the list draws the entry in (selected on the highlighted row).
QStringList foldersDrawnAs(const runtime::FolderListBox* list, const QString& picture)
{
    const auto argb = [](const QImage& image) {
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    const QImage small = argb(QImage(u":/%1-16.png"_qs.arg(picture)));
    const QImage large = argb(QImage(u":/%1-32.png"_qs.arg(picture)));
    QStringList names;
    for (QModelIndex index = list->model()->index(0, 0); index.isValid();
         index = list->indexBelow(index)) {
        const auto icon = index.data(Qt::DecorationRole).value<QIcon>();
        const QIcon::Mode mode =
            list->selectionModel()->isSelected(index) ? QIcon::Selected : QIcon::Normal;
        const auto drawnAt = [&](qreal scale) {
            return argb(icon.pixmap(QSize(16, 16), scale, mode).toImage());
        };
        if (drawnAt(1.0) == small && drawnAt(2.0) == large) {
            names << index.data().toString();
        }
    }
    return names;
}

const QString kOpenFolder = u"folder-open"_qs;
const QString kClosedFolder = u"folder-closed"_qs;

// Relative luminance and contrast ratio as the accessibility guidelines reckon them.
double luminance(const QColor& colour)
{
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

}  // namespace

void MainWindowTest::keysOpenAndLeaveFolders_data()
{
    addBothFolderLists();
}

// Walks down from the root to "Docs" and "Old" and back up again with keys alone. Down only moves
// the mark, Space and Right open the marked folder, and Backspace and Left go up one level.
void MainWindowTest::keysOpenAndLeaveFolders()
{
    QFETCH(QString, list);
    FormFixture fixture;
    fixture.makeFolder(u"c/Docs/Old"_qs);
    fixture.makeFolder(u"c/Music"_qs);
    fixture.writeFile(u"c/Docs/report.doc"_qs, "r");
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* folders = form.findChild<runtime::FolderListBox*>(list);
    folders->setFocus();

    QTest::keyClick(folders, Qt::Key_Down);  // from "c:\" to "Docs"
    QCOMPARE(folders->currentIndex().data().toString(), u"Docs"_qs);
    // Qt keeps the current row and the selected rows apart, so a row can be current without being
    // shown as selected.
    QVERIFY(folders->selectionModel()->isSelected(folders->currentIndex()));  // and marked
    QTest::keyClick(folders, Qt::Key_Space);
    QCOMPARE(folders->path(), u"C:\\Docs"_qs);
    // Only Dir1 drives the file list, so the target list's run skips this check.
    if (folders == form.Dir1) {
        QCOMPARE(fixture.listedNames(), QStringList{u"report.doc"_qs});
    }
    // One step down reaches "Old", which relies on "Docs" staying the current row after it was
    // opened.
    QTest::keyClick(folders, Qt::Key_Down);  // to "Old"
    QTest::keyClick(folders, Qt::Key_Right);
    QCOMPARE(folders->path(), u"C:\\Docs\\Old"_qs);
    QTest::keyClick(folders, Qt::Key_Backspace);
    QCOMPARE(folders->path(), u"C:\\Docs"_qs);
    QTest::keyClick(folders, Qt::Key_Left);
    QCOMPARE(folders->path(), u"C:\\"_qs);
    QTest::keyClick(folders, Qt::Key_Left);  // nothing above the root
    QCOMPARE(folders->path(), u"C:\\"_qs);
    QVERIFY(fixture.boxes.empty());
}

void MainWindowTest::openedFoldersAreDrawnOpen_data()
{
    addBothFolderLists();
}

// The folder a Sort uses is told from one merely highlighted by its picture: the opened folder and
// those above it are drawn open, the folders below it closed, however the list got there.
void MainWindowTest::openedFoldersAreDrawnOpen()
{
    QFETCH(QString, list);
    FormFixture fixture;
    fixture.makeFolder(u"c/Photos/2024"_qs);
    fixture.makeFolder(u"c/Photos/2025"_qs);
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* folders = form.findChild<runtime::FolderListBox*>(list);
    runtime::dispatch([&] { folders->setPath(u"C:\\Photos"_qs); });

    // One click highlights "2024" and leaves "Photos" the list's folder.
    const QPoint where = folders->visualRect(folderEntry(folders, u"2024"_qs)).center();
    QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, where);
    QCOMPARE(folders->path(), u"C:\\Photos"_qs);
    QVERIFY(folders->selectionModel()->isSelected(folderEntry(folders, u"2024"_qs)));
    QCOMPARE(foldersDrawnAs(folders, kOpenFolder), (QStringList{u"c:\\"_qs, u"Photos"_qs}));
    QCOMPARE(foldersDrawnAs(folders, kClosedFolder), (QStringList{u"2024"_qs, u"2025"_qs}));
    QVERIFY(QImage(u":/folder-open-16.png"_qs) != QImage(u":/folder-closed-16.png"_qs));

    QTest::mouseDClick(folders->viewport(), Qt::LeftButton, {}, where);
    QCOMPARE(folders->path(), u"C:\\Photos\\2024"_qs);
    QCOMPARE(foldersDrawnAs(folders, kOpenFolder),
             (QStringList{u"c:\\"_qs, u"Photos"_qs, u"2024"_qs}));
    QCOMPARE(foldersDrawnAs(folders, kClosedFolder), QStringList());

    QTest::keyClick(folders, Qt::Key_Backspace);
    QCOMPARE(folders->path(), u"C:\\Photos"_qs);
    fixture.makeFolder(u"c/Photos/2026"_qs);  // arrives while the list shows its folder
    QTRY_VERIFY(folderEntry(folders, u"2026"_qs).isValid());
    QCOMPARE(foldersDrawnAs(folders, kOpenFolder), (QStringList{u"c:\\"_qs, u"Photos"_qs}));
    QCOMPARE(foldersDrawnAs(folders, kClosedFolder),
             (QStringList{u"2024"_qs, u"2025"_qs, u"2026"_qs}));
}

void MainWindowTest::focusedFolderListFramesItsCurrentRow_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("tabs");  // from File1, where the focus starts
    QTest::newRow("Dir1") << u"Dir1"_qs << 3;
    QTest::newRow("DirOKSorter") << u"DirOKSorter"_qs << 8;
}

// The current row of a folder list is also its highlighted one, where the style's focus mark, in
// the highlight's own colour, could not be seen. The row focused and not must differ as a visible
// focus mark should: by a contrast of 3:1 at least, along the row's top and bottom at least.
void MainWindowTest::focusedFolderListFramesItsCurrentRow()
{
    QFETCH(QString, list);
    QFETCH(int, tabs);
    FormFixture fixture;
    fixture.makeFolder(u"c/Docs"_qs);
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* folders = form.findChild<runtime::FolderListBox*>(list);
    for (int i = 0; i < tabs; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QVERIFY(folders->hasFocus());
    const QModelIndex current = folders->currentIndex();
    QVERIFY(folders->selectionModel()->isSelected(current));
    const QRect item = folders->visualRect(current);
    const QRect row(0, item.top(), folders->viewport()->width(), item.height());
    const QImage focused = folders->viewport()->grab(row).toImage();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(!folders->hasFocus());
    const QImage unfocused = folders->viewport()->grab(row).toImage();

    int marked = 0;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            if (contrast(focused.pixelColor(x, y), unfocused.pixelColor(x, y)) >= 3.0) {
                ++marked;
            }
        }
    }
    QVERIFY2(marked >= 2 * row.width(),
             qPrintable(u"%1 pixels marked in a row %2 wide"_qs.arg(marked).arg(row.width())));
}

void MainWindowTest::controlsHaveAccessibleNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("accessibleName");
    // The lists and boxes are named by the labels above them, the buttons by their texts.
    QTest::newRow("Dir1") << u"Dir1"_qs << u"Выберите папку:"_qs;
    QTest::newRow("File1") << u"File1"_qs << u"Выберите фал(ы) для сортировки:"_qs;
    QTest::newRow("DirOKSorter") << u"DirOKSorter"_qs << u"Куда сортировать:"_qs;
    QTest::newRow("drv1") << u"drv1"_qs << u"Выберите диск:"_qs;
    QTest::newRow("cmb1") << u"cmb1"_qs << u"Выбирите расширение:"_qs;
    QTest::newRow("ChkMsgKill") << u"ChkMsgKill"_qs << u"Удаль файлы после сортировки!"_qs;
    QTest::newRow("cmdSelectAll") << u"cmdSelectAll"_qs << u"Выделить все файлы в списке!"_qs;
    QTest::newRow("cmd1") << u"cmd1"_qs << u"Рассортеровать"_qs;
    QTest::newRow("cmdKillFile") << u"cmdKillFile"_qs << u"Удалить выделиные файлы"_qs;
}

// Checks the name twice: as the property set on the widget, and as the accessibility interface
// passes it on to a screen reader.
void MainWindowTest::controlsHaveAccessibleNames()
{
    QFETCH(QString, name);
    QFETCH(QString, accessibleName);
    FormFixture fixture;
    auto* control = fixture.form().findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->accessibleName(), accessibleName);
    // What a screen reader announces: the control's name or, for a combo box on Linux (whose
    // name is its text), the label it is labelled by.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    QVERIFY(accessible != nullptr);
    if (qobject_cast<QComboBox*>(control) == nullptr) {
        QCOMPARE(accessible->text(QAccessible::Name), accessibleName);
    } else {
        // Each entry pairs a related interface with the kind of relation, so first is the label.
        // Exactly one is expected, as with two a reader could announce the wrong one.
        const auto labels = accessible->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.front().first->text(QAccessible::Name), accessibleName);
        // The editable box's text field, where the reader lands when the box takes the focus.
        if (QLineEdit* field = static_cast<QComboBox*>(control)->lineEdit()) {
            QCOMPARE(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name),
                     accessibleName);
        }
    }
}

namespace {

// Gathers the names in the order the interface numbers its children, which lets a test compare
// contents and order in one go.
QStringList childNames(QAccessibleInterface* accessible)
{
    QStringList names;
    for (int i = 0; i < accessible->childCount(); ++i) {
        names << accessible->child(i)->text(QAccessible::Name);
    }
    return names;
}

}  // namespace

// The file list is a list of its files, each named and marked selected, whose items stay the
// same as files come and go around them. The folder lists name their one column.
void MainWindowTest::screenReaderReadsTheListsEntries()
{
    FormFixture fixture;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        fixture.writeFile(u"c/"_qs + QLatin1StringView(name), "x");
    }
    fixture.makeFolder(u"c/Docs"_qs);
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    fixture.select({u"b.txt"_qs});

    // This interface and the one for "b.txt" are kept while files come and go, since the test is
    // about the same objects staying right.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form.File1);
    QCOMPARE(list->role(), QAccessible::List);
    QVERIFY(list->state().multiSelectable);
    QCOMPARE(childNames(list), (QStringList{u"a.txt"_qs, u"b.txt"_qs, u"c.txt"_qs}));
    QAccessibleInterface* b = list->child(1);
    QCOMPARE(b->role(), QAccessible::ListItem);
    QVERIFY(b->state().selected && !list->child(0)->state().selected);
    // Parent, index and position are three ways to and from an item, and a reader may use any of
    // them. Both rect() and childAt() work in screen coordinates, so the centre needs no
    // conversion.
    QCOMPARE(b->parent(), list);
    QCOMPARE(list->indexOfChild(b), 1);
    QCOMPARE(list->childAt(b->rect().center().x(), b->rect().center().y()), b);

    fixture.writeFile(u"c/0.txt"_qs, "x");
    // The list takes up changes on the disk only once events are handled, so the test keeps
    // handling them and looking again until the count fits or time runs out. "0.txt" sorts in
    // front of "a.txt", which moves "b.txt" from row 1 to row 2.
    QTRY_COMPARE(form.File1->count(), 4);
    QCOMPARE(list->child(2), b);  // the same item, a row further down
    QCOMPARE(list->indexOfChild(b), 2);
    QFile::remove(fixture.hostPath(u"c/b.txt"_qs));
    QTRY_COMPARE(form.File1->count(), 3);
    // The pointer is still used after its file has gone, so the item must outlive its row and
    // report itself invalid. A reader may hold on to it in just this way.
    QVERIFY(!b->isValid());

    QAccessibleInterface* folders = QAccessible::queryAccessibleInterface(form.Dir1);
    // The column's heading counts as a child and comes first, before the root and the folder below
    // it.
    QCOMPARE(childNames(folders), (QStringList{u"Папки"_qs, u"c:\\"_qs, u"Docs"_qs}));
}

void MainWindowTest::opensTheFoldersNamedAtStart_data()
{
    QTest::addColumn<QString>("named");  // below the temporary folder, as the host names it
    QTest::addColumn<bool>("asTarget");
    QTest::addColumn<QString>("opened");  // empty where it is refused
    QTest::addColumn<QString>("drive");
    QTest::addColumn<int>("error");
    QTest::newRow("a folder on C:") << u"c/Docs"_qs << false << u"C:\\Docs"_qs << u"c: [/]"_qs << 0;
    QTest::newRow("a folder on a drive of its own")
        << u"c/mnt/stick/Photos"_qs << false << u"D:\\Photos"_qs << u"d: [STICK]"_qs << 0;
    QTest::newRow("a link to it") << u"c/Docs/../link"_qs << false << u"D:\\Photos"_qs
                                  << u"d: [STICK]"_qs << 0;
    // The target list has no drive list: it reaches every folder from C:.
    QTest::newRow("the target on that drive")
        << u"c/mnt/stick/Photos"_qs << true << u"C:\\mnt\\stick\\Photos"_qs << u"c: [/]"_qs << 0;
    // A cp1251 name from an old archive, held as the lists hold it.
    QTest::newRow("a name that is not UTF-8")
        << runtime::nameFromBytes("c/\xcf\xf0\xe8\xe2\xe5\xf2") << false
        << u"C:\\"_qs + runtime::nameFromBytes("\xcf\xf0\xe8\xe2\xe5\xf2") << u"c: [/]"_qs << 0;
    QTest::newRow("missing") << u"c/Missing"_qs << false << QString() << u"c: [/]"_qs << 76;
    QTest::newRow("a file") << u"c/a.txt"_qs << false << QString() << u"c: [/]"_qs << 76;
    // Held as the lists hold such a name: the "\\" is kept as a byte of the name, no separator.
    QTest::newRow("a name holding a backslash")
        << u"c/back\\slash"_qs << false << u"C:\\back"_qs + QChar(0xDC5C) + u"slash"_qs
        << u"c: [/]"_qs << 0;
}

// "velmora FOLDER [TARGET]": the source opens with its drive, a folder that cannot be opened
// leaves the lists as they start.
void MainWindowTest::opensTheFoldersNamedAtStart()
{
    QFETCH(QString, named);
    QFETCH(bool, asTarget);
    QFETCH(QString, opened);
    QFETCH(QString, drive);
    QFETCH(int, error);
    FormFixture fixture;
    fixture.makeFolder(u"c/Docs"_qs);
    fixture.makeFolder(u"c/mnt/stick/Photos"_qs);
    fixture.makeFolder(u"c/back\\slash"_qs);
    fixture.writeFile(u"c/mnt/stick/Photos/p.jpg"_qs, "p");
    const QByteArray notUtf8 =
        QFile::encodeName(fixture.hostPath(u"c"_qs)) + "/\xcf\xf0\xe8\xe2\xe5\xf2";
    QCOMPARE(mkdir(notUtf8.constData(), 0755), 0);
    QVERIFY(writeRaw(notUtf8 + "/old.txt", "cp1251"));
    fixture.writeFile(u"c/a.txt"_qs, "a");
    QVERIFY(
        QFile::link(fixture.hostPath(u"c/mnt/stick/Photos"_qs), fixture.hostPath(u"c/link"_qs)));
    fixture.drives.addDrive(u'D', QFile::encodeName(fixture.hostPath(u"c/mnt/stick"_qs)),
                            u"STICK"_qs);
    Form1& form = fixture.form();
    try {
        const QString folder =
            runtime::windowsFolderOf(fixture.drives, fixture.hostPath(named),
                                     asTarget ? std::optional<QChar>(u'C') : std::nullopt);
        asTarget ? form.openTargetFolder(folder) : form.openSourceFolder(folder);
        QCOMPARE(0, error);
    } catch (const runtime::RuntimeError& refused) {
        QCOMPARE(refused.number(), error);
    }
    QCOMPARE(form.drv1->drive(), drive);
    const QString start = u"C:\\"_qs;
    QCOMPARE(form.DirOKSorter->path(), asTarget ? opened : start);
    QCOMPARE(form.Dir1->path(), asTarget || opened.isEmpty() ? start : opened);
    QCOMPARE(form.File1->folder(), form.Dir1->path());
    if (opened.startsWith(u"D:")) {
        QCOMPARE(fixture.listedNames(), QStringList{u"p.jpg"_qs});
    }
    if (QTest::currentDataTag() == QByteArrayView("a name that is not UTF-8")) {
        QCOMPARE(fixture.listedNames(), QStringList{u"old.txt"_qs});
    }
}

void MainWindowTest::enterRunsTheSortUnlessOnAnotherButton()
{
    FormFixture fixture;
    fixture.writeFile(QStringLiteral("c/a.txt"), "a");
    fixture.makeFolder(QStringLiteral("c/Out"));
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    fixture.openTarget(QStringLiteral("C:\\Out"));
    fixture.select({QStringLiteral("a.txt")});

    form.cmb1->setFocus();
    // The focus is in the box's line edit, so the key goes to that and not to the box.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(fixture.exists(QStringLiteral("c/Out/a.txt")));
    QCOMPARE(form.cmb1->count(), 20);  // typed text is not added to the list

    // On a folder list, where other keys open folders, too.
    QFile::remove(fixture.hostPath(QStringLiteral("c/Out/a.txt")));
    // The copy was removed first, so finding it again proves a second run. That run has a file to
    // copy because ChkMsgKill starts unchecked and the source stays in place.
    form.Dir1->setFocus();
    QTest::keyClick(form.Dir1, Qt::Key_Return);
    QVERIFY(fixture.exists(QStringLiteral("c/Out/a.txt")));
    QCOMPARE(form.Dir1->path(), QStringLiteral("C:\\"));

    // Enter on Select-all presses Select-all, not the sort.
    QFile::remove(fixture.hostPath(QStringLiteral("c/Out/a.txt")));
    // Cleared so that the selection found afterwards can only come from Select-all.
    form.File1->setSelected(0, false);
    form.cmdSelectAll->setFocus();
    QTest::keyClick(form.cmdSelectAll, Qt::Key_Return);
    QVERIFY(form.File1->isSelected(0));
    QVERIFY(!fixture.exists(QStringLiteral("c/Out/a.txt")));
}

void MainWindowTest::aboutOpensOnceAndLeavesTheWindowUsable()
{
    FormFixture fixture;
    fixture.writeFile(u"c/a.txt"_qs, "a");
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Searches anew on each call. Qt's list of top-level windows includes hidden ones, so a closed
    // About window that still exists is counted as well.
    const auto aboutWindows = [] {
        QList<FrmAvtor*> found;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* about = qobject_cast<FrmAvtor*>(widget)) {
                found << about;
            }
        }
        return found;
    };

    form.mnuHelpAvtor->trigger();
    // The second trigger comes while the window is already open and must not make another.
    form.mnuHelpAvtor->trigger();
    QCOMPARE(aboutWindows().size(), 1);
    FrmAvtor* about = aboutWindows().front();
    QVERIFY(about->isVisible());
    // Without a parent it is a window in its own right, which does not go by the main window's
    // stacking or lifetime.
    QVERIFY(about->parentWidget() == nullptr);
    QVERIFY(QTest::qWaitForWindowActive(about));
    QVERIFY(!about->isModal());

    // The main window still takes input while the About window is open.
    QTest::mouseClick(form.cmdSelectAll, Qt::LeftButton);
    QVERIFY(form.File1->isSelected(0));

    // The click has gone to the main window, so the About window is made active again before it
    // gets the Escape key.
    about->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(about));
    QTest::keyClick(about, Qt::Key_Escape);
    // Escape hides the window but does not destroy it, and the pointer stays in use below.
    QVERIFY(!about->isVisible());
    QVERIFY(form.isVisible());
    form.mnuHelpAvtor->trigger();
    // Compares the pointer, not just the count, so opening it again must bring back the same
    // window.
    QCOMPARE(aboutWindows(), QList<FrmAvtor*>{about});
    QVERIFY(about->isVisible());
}

// Supplies a main() with a QApplication, without which no widget can be made.
QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
