// The Sort command through the real window: what it copies or moves, what it leaves alone,
// and what the user sees when a file cannot be sorted.
#include "form_fixture.h"

#include "runtime/files/sort/sort_plan.h"
#include "runtime/forms/mouse_pointer.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using runtime::PointerShape;
using runtime::SortMode;
using runtime::SortPlan;

namespace {

// prepareFive writes each of these files with its own name as contents, so the bytes found at a
// target tell which source they came from.
const QStringList kFive = {u"1.txt"_qs, u"2.txt"_qs, u"3.txt"_qs, u"4.txt"_qs, u"5.txt"_qs};

// Five files in C:\Src, an empty C:\Out, both opened.
void prepareFive(FormFixture& fixture)
{
    fixture.makeFolder(QStringLiteral("c/Src"));
    fixture.makeFolder(QStringLiteral("c/Out"));
    // The files are on the disk before the source is opened, so the window's list already has them
    // when a test selects by name.
    for (const QString& name : kFive) {
        fixture.writeFile(u"c/Src/"_qs + name, name.toUtf8());
    }
    fixture.openSource(QStringLiteral("C:\\Src"));
    fixture.openTarget(QStringLiteral("C:\\Out"));
}

// Each entry of the folder, hidden ones too, with what it is itself: "keep.txt link".
QStringList entriesAndKinds(const QString& folder)
{
    QStringList listed;
    // A leftover of a copy could be hidden, and a link whose file is gone is listed only with
    // QDir::System. Sorting by name makes two listings comparable with a plain QCOMPARE.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // The link test has to come first: isDir follows links, so a link to a folder would
        // otherwise be told as a folder.
        const QString kind = entry.isSymLink() ? u"link"_qs
                             : entry.isDir()   ? u"folder"_qs
                                               : u"file"_qs;
        listed << entry.fileName() + u' ' + kind;
    }
    return listed;
}

// What the program writes on standard error while it lives.
class StandardErrorCapture {
public:
    // The duplicate keeps the real standard error reachable while descriptor 2 points at the file.
    // The swap is made on the descriptor, so it catches stdio and direct writes alike.
    StandardErrorCapture() : saved_(::dup(STDERR_FILENO))
    {
        // A QTemporaryFile has no descriptor until it is opened, and handle() is needed below. On
        // failure the message still reaches the real standard error, since nothing has been
        // redirected yet.
        if (!file_.open()) {
            qFatal("cannot make a file for standard error");
        }
        // Text still buffered was written before the capture and must go to the old descriptor,
        // not into the file.
        std::fflush(stderr);
        ::dup2(file_.handle(), STDERR_FILENO);
    }
    // Covers a capture that nobody read. The body runs before the members are destroyed, so
    // standard error is back before the file closes.
    ~StandardErrorCapture() { restore(); }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Ends the capture and returns all of it. A later call gives the same bytes, because restore()
    // then does nothing and the file is read from its start again.
    QByteArray written()
    {
        restore();
        // Descriptor 2 shared its file offset with the file's own handle, so the program's writes
        // have left that offset at the end.
        file_.seek(0);
        return file_.readAll();
    }

private:
    // Runs from both written() and the destructor; saved_ is -1 once the work is done, which makes
    // the second call harmless.
    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            // Without this the destructor would close the same number again, and by then it could
            // belong to another file.
            saved_ = -1;
        }
    }

    QTemporaryFile file_;
    int saved_;
};

}  // namespace

// Qt Test runs each private slot, and a slot with a _data partner once for each row of its table.
// Apart from plansTheSelection, which needs no window, each run builds its own FormFixture, so no
// disk or window state passes from one row to the next.
class SortCommandTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plansTheSelection_data();
    void plansTheSelection();
    void sortsTheSelectedFiles_data();
    void sortsTheSelectedFiles();
    void stopsAtTheFirstFailure_data();
    void stopsAtTheFirstFailure();
    void failureWritesItsLogLine_data();
    void failureWritesItsLogLine();
    void rootSourceHasNoDoubledSeparator();
    void replacesAnExistingTarget();
    void sameFileInBothListsLosesNothing_data();
    void sameFileInBothListsLosesNothing();
};

// The last two members of each expected plan are empty because the test hands planSort folders
// whose second member is empty too.
void SortCommandTest::plansTheSelection_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QList<bool>>("selected");
    QTest::addColumn<bool>("boxChecked");
    QTest::addColumn<SortPlan>("plan");

    const QStringList abc = {u"a.txt"_qs, u"b.txt"_qs, u"c.txt"_qs};
    QTest::newRow("nothing selected")
        << u"C:\\Src"_qs << u"C:\\Out"_qs << abc << QList<bool>{false, false, false} << false
        << SortPlan{u"C:\\Src\\"_qs, u"C:\\Out\\"_qs, {}, SortMode::Copy, {}, {}};
    QTest::newRow("some selected, box unchecked")
        << u"C:\\Src"_qs << u"C:\\Out"_qs << abc << QList<bool>{true, false, true} << false
        << SortPlan{u"C:\\Src\\"_qs,
                    u"C:\\Out\\"_qs,
                    {u"a.txt"_qs, u"c.txt"_qs},
                    SortMode::Copy,
                    {},
                    {}};
    QTest::newRow("some selected, box checked")
        << u"C:\\Src"_qs << u"C:\\Out"_qs << abc << QList<bool>{false, true, true} << true
        << SortPlan{u"C:\\Src\\"_qs,
                    u"C:\\Out\\"_qs,
                    {u"b.txt"_qs, u"c.txt"_qs},
                    SortMode::Move,
                    {},
                    {}};
    // A root already ends in its separator and must stay as it is, while C:\Src in the rows above
    // gains one and becomes C:\Src\.
    QTest::newRow("root folders") << u"C:\\"_qs << u"D:\\"_qs << abc
                                  << QList<bool>{true, true, true} << false
                                  << SortPlan{u"C:\\"_qs,     u"D:\\"_qs, {abc.begin(), abc.end()},
                                              SortMode::Copy, {},         {}};
    // Spaces at the ends belong to the name. The selected "хвост " has to reach the plan with its
    // trailing space, or the run would look for another file.
    QTest::newRow("Cyrillic names with spaces")
        << u"C:\\Мои документы"_qs << u"C:\\В папку"_qs
        << QStringList{u"Отчёт за май.txt"_qs, u" пробел впереди"_qs, u"хвост "_qs}
        << QList<bool>{true, false, true} << true
        << SortPlan{u"C:\\Мои документы\\"_qs,
                    u"C:\\В папку\\"_qs,
                    {u"Отчёт за май.txt"_qs, u"хвост "_qs},
                    SortMode::Move,
                    {},
                    {}};
}

// The plan keeps the selected entries in the list's order and nothing else, and gives each
// folder one separator at its end.
void SortCommandTest::plansTheSelection()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QStringList, listed);
    QFETCH(QList<bool>, selected);
    QFETCH(bool, boxChecked);
    QFETCH(SortPlan, plan);
    std::vector<runtime::ListedFile> files;
    for (qsizetype i = 0; i < listed.size(); ++i) {
        // Names and flags are paired by index, so each row needs a flag for each listed name.
        files.push_back({listed[i], selected[i]});
    }
    const SortPlan planned = runtime::planSort({source, {}}, {target, {}}, files,
                                               boxChecked ? SortMode::Move : SortMode::Copy);
    // The folders and names are compared one by one first, because QCOMPARE prints both values
    // when they differ. The equality at the end covers the rest of the plan, the mode included,
    // but can only say that something differs.
    QCOMPARE(planned.sourceFolder, plan.sourceFolder);
    QCOMPARE(planned.targetFolder, plan.targetFolder);
    QCOMPARE(QStringList(planned.names.begin(), planned.names.end()),
             QStringList(plan.names.begin(), plan.names.end()));
    QVERIFY(planned == plan);
}

void SortCommandTest::sortsTheSelectedFiles_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("move");
    QTest::newRow("nothing selected, copy") << QStringList() << false;
    // With nothing selected a move must delete nothing, so all five sources have to survive.
    QTest::newRow("nothing selected, move") << QStringList() << true;
    QTest::newRow("three of five, copy")
        << QStringList{u"1.txt"_qs, u"3.txt"_qs, u"5.txt"_qs} << false;
    QTest::newRow("three of five, move")
        << QStringList{u"1.txt"_qs, u"3.txt"_qs, u"5.txt"_qs} << true;
}

void SortCommandTest::sortsTheSelectedFiles()
{
    QFETCH(QStringList, selected);
    QFETCH(bool, move);
    FormFixture fixture;
    prepareFive(fixture);
    Form1& form = fixture.form();
    fixture.select(selected);
    form.ChkMsgKill->setChecked(move);
    form.cmd1->click();

    for (const QString& name : kFive) {
        const bool sorted = selected.contains(name);
        // An unselected file is expected to read as empty, which counts on readFile giving an
        // empty array for a file that is not there.
        QCOMPARE(fixture.readFile(u"c/Out/"_qs + name), sorted ? name.toUtf8() : QByteArray());
        // A source disappears only when it was both selected and moved. In the last row 3.txt is
        // gone from C:\Src and 2.txt is still there; in a copy both stay.
        QCOMPARE(fixture.exists(u"c/Src/"_qs + name), !(sorted && move));
    }
    QVERIFY(fixture.boxes.empty());
    QVERIFY(runtime::pointer() == PointerShape::Arrow);
    QCOMPARE(form.File1->count(), 5);  // the list follows the disk on its own, later
}

void SortCommandTest::stopsAtTheFirstFailure_data()
{
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move") << true;
}

void SortCommandTest::stopsAtTheFirstFailure()
{
    QFETCH(bool, move);
    FormFixture fixture;
    prepareFive(fixture);
    Form1& form = fixture.form();
    // One file before the failing one and one after it, to show both what is kept and what is
    // never begun.
    fixture.select({u"1.txt"_qs, u"2.txt"_qs, u"3.txt"_qs});
    form.ChkMsgKill->setChecked(move);
    // Another program takes the second file away after it was listed.
    QVERIFY(QFile::remove(fixture.hostPath(u"c/Src/2.txt"_qs)));
    // Starts as the arrow, so the hourglass check below also fails if no box ever comes up.
    runtime::PointerShape pointerDuringBox = PointerShape::Arrow;
    // Stands in for the user's answer to the box. The pointer has to be read in here, as it is
    // back to the arrow once click() returns.
    fixture.answer = [&](const runtime::MessageBoxRequest&) {
        pointerDuringBox = runtime::pointer();
        return runtime::MessageBoxResult::IdOk;
    };
    form.cmd1->click();

    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, QStringLiteral("Ошибка при сортировке!"));
    QCOMPARE(fixture.boxes[0].style, 16);
    QCOMPARE(fixture.boxes[0].title, QStringLiteral("Velmora"));
    QVERIFY(pointerDuringBox == PointerShape::Hourglass);
    QVERIFY(runtime::pointer() == PointerShape::Arrow);
    QCOMPARE(fixture.readFile(u"c/Out/1.txt"_qs), QByteArray("1.txt"));
    // The failure does not undo the first file: a move has already deleted its source by the time
    // the command ends, a copy has left it.
    QCOMPARE(fixture.exists(u"c/Src/1.txt"_qs), !move);
    QVERIFY(!fixture.exists(u"c/Out/2.txt"_qs));
    QVERIFY(!fixture.exists(u"c/Out/3.txt"_qs));
    QVERIFY(fixture.exists(u"c/Src/3.txt"_qs));
}

void SortCommandTest::failureWritesItsLogLine_data()
{
    QTest::addColumn<bool>("deletes");
    QTest::addColumn<bool>("readOnlyTarget");
    QTest::addColumn<int>("errnoValue");
    QTest::addColumn<QString>("doing");
    // A read-only mount gives EROFS even to root, whom permission bits on the folder would not
    // stop.
    QTest::newRow("Sort onto a read-only folder") << false << true << EROFS << u"при сортировке"_qs;
    QTest::newRow("Sort of a file gone") << false << false << ENOENT << u"при сортировке"_qs;
    QTest::newRow("Delete of a file gone") << true << false << ENOENT << u"при удалении"_qs;
}

// One line on standard error for the failed command: the number the box shows, the file, the
// failed call, and errno's text, number and name.
void SortCommandTest::failureWritesItsLogLine()
{
    QFETCH(bool, deletes);
    QFETCH(bool, readOnlyTarget);
    QFETCH(int, errnoValue);
    QFETCH(QString, doing);
    FormFixture fixture;
    prepareFive(fixture);
    const QByteArray target = QFile::encodeName(fixture.hostPath(u"c/Out"_qs));
    if (readOnlyTarget) {
        if (geteuid() != 0) {
            QSKIP("a read-only bind mount needs root");
        }
        // Binding the folder onto itself makes it a mount of its own, which can then be made
        // read-only without touching the file system around it.
        QCOMPARE(::mount(target.constData(), target.constData(), nullptr, MS_BIND, nullptr), 0);
        // Linux ignores the read-only flag on the call that makes a bind mount, so it takes a
        // second call that remounts it.
        QCOMPARE(::mount(nullptr, target.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                         nullptr),
                 0);
    } else {
        // The file goes only after prepareFive has opened the folder, so the list still offers it
        // and the command meets the error itself.
        QVERIFY(QFile::remove(fixture.hostPath(u"c/Src/1.txt"_qs)));
    }
    // Declared after the fixture and so run before the fixture is destroyed, also when a check
    // below returns early. MNT_DETACH takes the mount off the tree even if something still uses
    // it.
    const auto unmount = qScopeGuard([&] {
        if (readOnlyTarget) {
            ::umount2(target.constData(), MNT_DETACH);
        }
    });
    fixture.select({u"1.txt"_qs});
    // Begins after the setup, so that only what the click writes is counted.
    StandardErrorCapture standardError;
    (deletes ? fixture.form().cmdKillFile : fixture.form().cmd1)->click();
    // Reading the capture also gives standard error back, so failures of the checks below are
    // printed where they should be.
    const QString written = QString::fromLocal8Bit(standardError.written());

    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    // Qt or a library may write lines of its own; only the program's are counted, and a failure
    // logged twice would fail the next check.
    const QStringList lines = written.split(u'\n', Qt::SkipEmptyParts).filter(u"velmora:"_qs);
    QCOMPARE(lines.size(), 1);
    const QString& line = lines.front();
    QVERIFY2(line.startsWith(u"velmora: ошибка "_qs), qPrintable(line));
    QVERIFY2(line.contains(doing), qPrintable(line));
    QVERIFY2(line.contains(u"C:\\"_qs), qPrintable(line));
    // The expected text comes from strerror in the same process, so the check holds in whatever
    // language the locale gives.
    QVERIFY2(line.contains(QString::fromLocal8Bit(std::strerror(errnoValue))), qPrintable(line));
    // For a missing file on Linux this looks for "(errno 2 ENOENT)".
    QVERIFY2(line.contains(u"(errno %1 %2)"_qs.arg(errnoValue)
                               .arg(QString::fromLatin1(::strerrorname_np(errnoValue)))),
             qPrintable(line));
    // The call's name, lower case, just before errno's text.
    QVERIFY2(QRegularExpression(u"; [a-z0-9_]+: "_qs).match(line).hasMatch(), qPrintable(line));
}

void SortCommandTest::rootSourceHasNoDoubledSeparator()
{
    FormFixture fixture;
    fixture.writeFile(u"c/a.txt"_qs, "a");
    fixture.makeFolder(u"c/Out"_qs);
    Form1& form = fixture.form();
    fixture.openTarget(u"C:\\Out"_qs);
    fixture.select({u"a.txt"_qs});
    form.cmd1->click();
    QVERIFY(fixture.boxes.empty());
    QCOMPARE(fixture.readFile(u"c/Out/a.txt"_qs), QByteArray("a"));
}

void SortCommandTest::replacesAnExistingTarget()
{
    FormFixture fixture;
    prepareFive(fixture);
    // The old contents are 27 bytes and the new ones 5, so writing over the file without cutting
    // it short would leave 22 old bytes at the end.
    fixture.writeFile(u"c/Out/1.txt"_qs, "an older and longer version");
    fixture.select({u"1.txt"_qs});
    fixture.form().cmd1->click();
    QVERIFY(fixture.boxes.empty());
    QCOMPARE(fixture.readFile(u"c/Out/1.txt"_qs), QByteArray("1.txt"));
}

void SortCommandTest::sameFileInBothListsLosesNothing_data()
{
    QTest::addColumn<QString>("way");  // how the target folder reaches the source's file
    QTest::addColumn<bool>("move");
    // Four ways, each copied and moved, make eight rows. In each of them, writing the target
    // straight away would destroy the only copy of the contents.
    for (const bool move : {false, true}) {
        const char* box = move ? ", move" : ", copy";
        QTest::addRow("same folder%s", box) << u"same folder"_qs << move;
        QTest::addRow("hard link%s", box) << u"hard link"_qs << move;
        QTest::addRow("target links to the source%s", box) << u"target link"_qs << move;
        QTest::addRow("source links to the target%s", box) << u"source link"_qs << move;
    }
}

void SortCommandTest::sameFileInBothListsLosesNothing()
{
    QFETCH(QString, way);
    QFETCH(bool, move);
    FormFixture fixture;
    fixture.makeFolder(u"c/Src"_qs);
    fixture.makeFolder(u"c/Out"_qs);
    const QByteArray source = QFile::encodeName(fixture.hostPath(u"c/Src/keep.txt"_qs));
    const QByteArray other = QFile::encodeName(fixture.hostPath(u"c/Out/keep.txt"_qs));
    // The real file goes to the side that does not hold the link; the other name is made from it
    // below.
    fixture.writeFile(way == u"source link" ? u"c/Out/keep.txt"_qs : u"c/Src/keep.txt"_qs,
                      "precious");
    if (way == u"hard link") {
        // Both names now lead to one inode, which comparing paths or looking for links would not
        // reveal.
        QCOMPARE(link(source.constData(), other.constData()), 0);
    } else if (way == u"target link") {
        QCOMPARE(symlink(source.constData(), other.constData()), 0);
    } else if (way == u"source link") {
        QCOMPARE(symlink(other.constData(), source.constData()), 0);
    }
    // Taken once the links exist and before the command runs, so any entry added, lost or turned
    // from a link into a file shows up as a difference.
    const QStringList sourceBefore = entriesAndKinds(fixture.hostPath(u"c/Src"_qs));
    const QStringList targetBefore = entriesAndKinds(fixture.hostPath(u"c/Out"_qs));
    fixture.openSource(u"C:\\Src"_qs);
    // With the same folder on both sides C:\Out is never opened, and its listing has to stay
    // empty.
    fixture.openTarget(way == u"same folder" ? u"C:\\Src"_qs : u"C:\\Out"_qs);
    fixture.select({u"keep.txt"_qs});
    fixture.form().ChkMsgKill->setChecked(move);
    fixture.form().cmd1->click();

    // The command must refuse with its box, in a copy as well as in a move, and not pass over the
    // file in silence.
    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, QStringLiteral("Ошибка при сортировке!"));
    // Both entries as they were, links still links, and no copy of the file beside them.
    QCOMPARE(entriesAndKinds(fixture.hostPath(u"c/Src"_qs)), sourceBefore);
    QCOMPARE(entriesAndKinds(fixture.hostPath(u"c/Out"_qs)), targetBefore);
    // The listings compare names and kinds only; a file emptied in place would pass them, so the
    // contents are read too.
    QCOMPARE(fixture.readFile(u"c/Src/keep.txt"_qs), QByteArray("precious"));
    // In the same-folder case nothing was ever put into C:\Out, so there is no second name to
    // read.
    if (way != u"same folder") {
        QCOMPARE(fixture.readFile(u"c/Out/keep.txt"_qs), QByteArray("precious"));
    }
}

// Supplies main() with the application object that the window needs. The class is declared in a
// source file, so its moc output has to be included after it.
QTEST_MAIN(SortCommandTest)
#include "tst_sort_command.moc"
