// The commands on file systems that fight back: a full or read-only target, links that lead
// nowhere or back to the target, awkward names, huge sparse and crowded folders, unreadable
// folders and unplugged drives. Nothing may be lost, half-written or crash the program.
#include "child_test.h"
#include "form_fixture.h"
#include "raw_files.h"
#include "tmpfs_mount.h"
#include "unprivileged.h"

#include "runtime/files/paths/name_bytes.h"
#include "runtime/forms/drive_list_box.h"

#include <QAbstractItemModel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// The text both failure tests expect in the single message box after a sort that could not be
// completed.
const QString kSortFailed = u"Ошибка при сортировке!"_qs;

// Turns names into sorted UTF-8 bytes, the form in which the tests compare folder entries. Callers
// that append more names must sort again, as troubledTargetKeepsEverything does.
QList<QByteArray> utf8(const QStringList& names)
{
    QList<QByteArray> result;
    for (const QString& name : names) {
        result << name.toUtf8();
    }
    return sorted(result);
}

// Uses lstat, so the link itself is examined and a dangling one still counts. A missing path gives
// false, which lets a test read false as "the link is gone".
bool isLink(const QString& path)
{
    struct stat status {};
    return lstat(native(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Uses lstat as well, so a link that leads to a regular file gives false. That is how a test tells
// a real copy from a link made again in the target.
bool isRegular(const QString& path)
{
    struct stat status {};
    return lstat(native(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// Takes the order of the list box out of the comparison; the expected names must go through the
// same QStringList::sort.
QStringList sortedListing(FormFixture& fixture)
{
    QStringList names = fixture.listedNames();
    names.sort();
    return names;
}

// The subfolders Dir1 shows below its current folder.
QStringList subfoldersShown(Form1& form)
{
    // Walks Dir1's model from the drive's root to the current folder and returns the sorted
    // display texts of that folder's children, which may differ from the names on disk.
    const QAbstractItemModel* model = form.Dir1->model();
    // The chain down to the current folder has one folder a level.
    const QString below = form.Dir1->path().mid(3);
    // The first three characters are the drive and its backslash. "C:\Src" leaves "Src", which has
    // no backslash, so the depth is 1; "C:\" leaves nothing, so the depth is 0 and the root item
    // itself is the current folder.
    const qsizetype depth = below.isEmpty() ? 0 : below.count(u'\\') + 1;
    QModelIndex current = model->index(0, 0);
    for (qsizetype level = 0; level < depth; ++level) {
        // Taking row 0 is right only because an ancestor shows no siblings of the folder on the
        // path; with siblings listed, this could go down the wrong branch.
        current = model->index(0, 0, current);
    }
    QStringList names;
    for (int row = 0; row < model->rowCount(current); ++row) {
        names << model->index(row, 0, current).data().toString();
    }
    names.sort();
    return names;
}

// Files whose names QDir cannot spell back (invalid UTF-8), so QTemporaryDir would leave them.
class RawNames {
public:
    RawNames(QByteArray folder, QList<QByteArray> names)
        : folder_(std::move(folder)), names_(std::move(names))
    {
        for (const QByteArray& name : names_) {
            const int fd = open((folder_ + name).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            created_ = created_ && fd >= 0 && close(fd) == 0;
        }
    }
    RawNames(const RawNames&) = delete;
    RawNames& operator=(const RawNames&) = delete;
    ~RawNames()
    {
        for (const QByteArray& name : names_) {
            if (unlink((folder_ + name).constData()) != 0 && errno != ENOENT) {
                qWarning("cannot remove %s: %s", name.constData(), std::strerror(errno));
            }
        }
    }

    bool created() const { return created_; }

private:
    QByteArray folder_;
    QList<QByteArray> names_;
    bool created_ = true;
};

// RUN_WHERE_MOUNTS_WORK turns these into control flow: GoOn falls through to the test body,
// ChildPassed returns since the body has already run elsewhere, ChildFailed fails with the child's
// output, and Impossible skips.
enum class MountOutcome { GoOn, ChildPassed, ChildFailed, Impossible };

// GoOn where this process may mount a tmpfs. Otherwise the test function runs again in a child
// inside a user and mount namespace of its own (unshare -rm), where it may.
MountOutcome runWhereMountsWork(QByteArray* childOutput)
{
    static const char* const kChild = "VELMORA_MOUNT_NAMESPACE_CHILD";
    const QTemporaryDir probe;
    // A trial mount decides, not the user id, since a process may be root and still be refused.
    // The mount lives only as long as this if statement.
    if (const TmpfsMount mounted(probe.path(), "size=64k"); mounted.error() == 0) {
        return MountOutcome::GoOn;
    }
    // The child runs this same function. The variable marks it as the child, so a mount refused
    // there too ends in a skip instead of starting yet another child.
    if (qEnvironmentVariableIsSet(kChild)) {
        *childOutput = "not even a user namespace may mount a tmpfs here";
        return MountOutcome::Impossible;
    }
    // With -r unshare maps the current user to root in a new user namespace, and with -m it gives
    // the child its own mount namespace, so its mounts do not show up outside.
    const ChildTest child = rerunInChild(kChild, {u"unshare"_qs, u"-rm"_qs});
    *childOutput = child.output;
    if (!child.started) {
        *childOutput = "neither root nor unshare -rm: no tmpfs can be mounted";
        return MountOutcome::Impossible;
    }
    if (!child.finished) {
        *childOutput = "the child in its own namespaces did not finish";
        return MountOutcome::ChildFailed;
    }
    // Looked at before child.passed, so that a child that merely skipped is not reported as a
    // pass. The first text is the message set above and must stay in step with it; the second is
    // how unshare begins its own error messages.
    if (childOutput->contains("not even a user namespace") || childOutput->startsWith("unshare:")) {
        return MountOutcome::Impossible;
    }
    return child.passed ? MountOutcome::ChildPassed : MountOutcome::ChildFailed;
}

}  // namespace

// Runs the rest of the test function where a tmpfs can be mounted: here, or in a child.
#define RUN_WHERE_MOUNTS_WORK()                                                  \
    do {                                                                         \
        QByteArray childOutput;                                                  \
        const MountOutcome outcome = runWhereMountsWork(&childOutput);           \
        if (outcome == MountOutcome::Impossible) {                               \
            QSKIP(childOutput.constData());                                      \
        }                                                                        \
        QVERIFY2(outcome != MountOutcome::ChildFailed, childOutput.constData()); \
        if (outcome == MountOutcome::ChildPassed) {                              \
            return;                                                              \
        }                                                                        \
    } while (false)

// Each test builds its own FormFixture, so no state passes from one test or data row to the next.
// Most work the form's controls as a user would, then check the host folders directly, so that a
// wrong listing cannot hide a wrong result on disk.
class HostileFileSystemsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void troubledTargetKeepsEverything_data();
    void troubledTargetKeepsEverything();
    void refusedTargetLosesNothing_data();
    void refusedTargetLosesNothing();
    void linkedFileSortsItsContents_data();
    void linkedFileSortsItsContents();
    void brokenLinksAreNoFolders();
    void listedNamesAreHandledExactly_data();
    void listedNamesAreHandledExactly();
    void namesAreShownOnOneLineAsTheyAre();
    void sparseFileBeyondFourGiB();
    void fortyThousandFiles();
    void unreadableFolderIsNotOpened();
    void unpluggedSourceDrive_data();
    void unpluggedSourceDrive();
};

void HostileFileSystemsTest::troubledTargetKeepsEverything_data()
{
    QTest::addColumn<bool>("readOnly");  // otherwise a 1 MiB file system the second file fills
    QTest::addColumn<bool>("move");
    QTest::addColumn<QStringList>("done");
    // 1.txt has 1000 bytes and fits into 1 MiB; 2.bin has 2,097,152 and cannot. 3.txt would fit
    // again once the partial copy is gone, so its absence from the list means the sort must stop
    // at the first failure.
    QTest::newRow("full in the middle of a file, copy")
        << false << false << QStringList{u"1.txt"_qs};
    QTest::newRow("full in the middle of a file, move")
        << false << true << QStringList{u"1.txt"_qs};
    // Nothing can be written here, so not even the first file is done, and a move must leave all
    // three sources in place.
    QTest::newRow("read-only, copy") << true << false << QStringList();
    QTest::newRow("read-only, move") << true << true << QStringList();
}

void HostileFileSystemsTest::troubledTargetKeepsEverything()
{
    QFETCH(bool, readOnly);
    QFETCH(bool, move);
    QFETCH(QStringList, done);
    // Stands before the fixture is built, because the rest of the function may run in the child
    // instead, and then this process returns here.
    RUN_WHERE_MOUNTS_WORK();
    FormFixture fixture;
    fixture.makeFolder(u"c/Src"_qs);
    fixture.makeFolder(u"c/Out"_qs);
    const QList<std::pair<QString, QByteArray>> sources = {
        {u"1.txt"_qs, pattern(1000, '1')},
        {u"2.bin"_qs, pattern(2 << 20, '2')},
        {u"3.txt"_qs, pattern(1000, '3')},
    };
    for (const auto& [name, contents] : sources) {
        fixture.writeFile(u"c/Src/"_qs + name, contents);
    }
    // Mounted over the empty Out folder before anything is put there; a file written earlier would
    // be hidden beneath the mount.
    const TmpfsMount target(fixture.hostPath(u"c/Out"_qs), "size=1m");
    QVERIFY2(target.error() == 0, std::strerror(target.error()));
    const QByteArray older("an older 2.bin");
    fixture.writeFile(u"c/Out/2.bin"_qs, older);
    // Only now, after the older 2.bin has been written, since that write would fail on a read-only
    // file system.
    if (readOnly) {
        QVERIFY2(target.makeReadOnly(), std::strerror(errno));
    }
    // Taken after the older file is in place, so it holds 2.bin, and any leftover of a failed copy
    // shows up as an extra entry.
    const QList<QByteArray> before = rawEntries(fixture.hostPath(u"c/Out"_qs));
    fixture.openSource(u"C:\\Src"_qs);
    fixture.openTarget(u"C:\\Out"_qs);
    fixture.form().cmdSelectAll->click();
    fixture.form().ChkMsgKill->setChecked(move);
    fixture.form().cmd1->click();

    // One box for the whole sort, even though two files stay undone on the full target and three
    // on the read-only one.
    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, kSortFailed);
    // No partial file, not even a hidden one, and the older file of that name as it was.
    QCOMPARE(rawEntries(fixture.hostPath(u"c/Out"_qs)), sorted(utf8(done) + before));
    QCOMPARE(fixture.readFile(u"c/Out/2.bin"_qs), older);
    for (const auto& [name, contents] : sources) {
        // Inside this loop the name hides the helper sorted() that is called above.
        const bool sorted = done.contains(name);
        if (sorted) {
            QCOMPARE(fixture.readFile(u"c/Out/"_qs + name), contents);
        }
        // Only a file that reached the target may leave the source, and only in a move; a missing
        // file is expected to read as empty. In the row "full, move" 1.txt is gone from Src while
        // 2.bin and 3.txt keep their contents.
        QCOMPARE(fixture.readFile(u"c/Src/"_qs + name), sorted && move ? QByteArray() : contents);
    }
}

// A source that is the target's own file through a link is refused with the other ways to the
// same file (tst_sort_command); here the target's name is taken by a folder.
void HostileFileSystemsTest::refusedTargetLosesNothing_data()
{
    QTest::addColumn<bool>("move");
    QTest::newRow("target name is a folder, copy") << false;
    QTest::newRow("target name is a folder, move") << true;
}

// The folder in the way holds a file of its own, so the test notices if the sort replaces the
// folder, empties it or puts the source inside it.
void HostileFileSystemsTest::refusedTargetLosesNothing()
{
    QFETCH(bool, move);
    FormFixture fixture;
    fixture.makeFolder(u"c/Src"_qs);
    fixture.makeFolder(u"c/Out"_qs);
    fixture.writeFile(u"c/Src/keep.txt"_qs, "precious");
    fixture.makeFolder(u"c/Out/keep.txt"_qs);
    fixture.writeFile(u"c/Out/keep.txt/inside"_qs, "inside");
    fixture.openSource(u"C:\\Src"_qs);
    fixture.openTarget(u"C:\\Out"_qs);
    fixture.select({u"keep.txt"_qs});
    fixture.form().ChkMsgKill->setChecked(move);
    fixture.form().cmd1->click();

    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, kSortFailed);
    QCOMPARE(fixture.readFile(u"c/Src/keep.txt"_qs), QByteArray("precious"));
    // Shows that the source is still a plain file of its own, which reading its contents alone
    // would not.
    QVERIFY(isRegular(fixture.hostPath(u"c/Src/keep.txt"_qs)));
    QCOMPARE(rawEntries(fixture.hostPath(u"c/Out/keep.txt"_qs)), QList<QByteArray>{"inside"});
    QCOMPARE(fixture.readFile(u"c/Out/keep.txt/inside"_qs), QByteArray("inside"));
    // The folder must be the only entry, so a temporary copy left beside it fails the test.
    QCOMPARE(rawEntries(fixture.hostPath(u"c/Out"_qs)), QList<QByteArray>{"keep.txt"});
}

void HostileFileSystemsTest::linkedFileSortsItsContents_data()
{
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move") << true;
}

// Sorting a link must bring over the bytes it leads to, under the link's name. A move takes away
// the link but never the file behind it.
void HostileFileSystemsTest::linkedFileSortsItsContents()
{
    QFETCH(bool, move);
    FormFixture fixture;
    fixture.makeFolder(u"c/Src"_qs);
    fixture.makeFolder(u"c/Out"_qs);
    const QByteArray contents = pattern(300'000, 'l');
    fixture.writeFile(u"c/Src/data.bin"_qs, contents);
    // The link's text is relative to its own folder. Carried over as a link it would lead to
    // Out/data.bin, which does not exist, so only a real copy can pass the checks below.
    QCOMPARE(symlink("data.bin", native(fixture.hostPath(u"c/Src/link.bin"_qs)).constData()), 0);
    fixture.openSource(u"C:\\Src"_qs);
    fixture.openTarget(u"C:\\Out"_qs);
    fixture.select({u"link.bin"_qs});
    fixture.form().ChkMsgKill->setChecked(move);
    fixture.form().cmd1->click();

    QVERIFY(fixture.boxes.empty());
    QVERIFY(isRegular(fixture.hostPath(u"c/Out/link.bin"_qs)));
    QCOMPARE(fixture.readFile(u"c/Out/link.bin"_qs), contents);
    // After a copy the link must still be a link, not a file put in its place; after a move it
    // must be gone.
    QCOMPARE(isLink(fixture.hostPath(u"c/Src/link.bin"_qs)), !move);
    QCOMPARE(fixture.readFile(u"c/Src/data.bin"_qs), contents);
}

// Only links that end at a folder may appear among the subfolders. Links that end nowhere must
// appear neither there nor in the file list, and must not bring up a message.
void HostileFileSystemsTest::brokenLinksAreNoFolders()
{
    FormFixture fixture;
    fixture.makeFolder(u"c/Src/Sub"_qs);
    // A failed QCOMPARE marks the test as failed but leaves only this lambda, not the test
    // function.
    const auto link = [&](const char* to, const QString& name) {
        QCOMPARE(symlink(to, native(fixture.hostPath(u"c/Src/"_qs + name)).constData()), 0);
    };
    link("Sub", u"to-sub"_qs);
    link("nowhere", u"dangling"_qs);
    // This link leads to itself, and the next two lead to each other. Following any of them ends
    // in an error from the system instead of a file or folder.
    link("loop", u"loop"_qs);
    link("pong", u"ping"_qs);
    link("ping", u"pong"_qs);
    fixture.openSource(u"C:\\Src"_qs);
    Form1& form = fixture.form();
    QCOMPARE(form.Dir1->path(), u"C:\\Src"_qs);
    // to-sub is listed under its own name beside the folder it leads to; the other four links are
    // left out.
    QCOMPARE(subfoldersShown(form), (QStringList{u"Sub"_qs, u"to-sub"_qs}));
    QVERIFY(fixture.listedNames().isEmpty());
    QVERIFY(fixture.boxes.empty());
}

void HostileFileSystemsTest::listedNamesAreHandledExactly_data()
{
    QTest::addColumn<QList<QByteArray>>("names");  // as the kernel has them, selected together
    QTest::addColumn<QStringList>("shown");        // each as File1 shows it
    const auto row = [](const char* tag, const QByteArray& name, const QString& shown) {
        QTest::newRow(tag) << QList<QByteArray>{name} << QStringList{shown};
    };
    row("Cyrillic", "Отчёт за май.txt", u"Отчёт за май.txt"_qs);
    row("spaces", " two  spaces ", u" two  spaces "_qs);
    row("asterisk", "*", u"*"_qs);
    row("question mark", "?", u"?"_qs);
    row("bracket class", "[ab]", u"[ab]"_qs);
    row("leading dash", "-rf", u"-rf"_qs);
    // 127 two-byte letters and one ASCII one: the longest name a Linux file system takes.
    const QString longest = QString(127, QChar(u'я')) + u'x';
    row("255 bytes", longest.toUtf8(), longest);
    // Names a Windows-form path cannot carry as they are, from an old archive or another system.
    row("cp1251", "\xCF\xF0\xE8\xE2\xE5\xF2.txt", QString(6, QChar(0xFFFD)) + u".txt"_qs);
    // A backslash separates folders in a Windows-form path, so the name is shown with the similar
    // sign U+29F5 instead.
    row("backslash", "back\\slash", u"back\u29F5slash"_qs);
    row("newline", "two\nlines", u"two\u240Alines"_qs);
    // Several in one sort, whose copies go ahead of their names, with wildcards among others.
    QTest::newRow("several at once")
        << QList<QByteArray>{"Отчёт за май.txt", "two  spaces .txt", "star*.txt",
                             "what?.txt",        "[x].txt",          "-rf",
                             "\xCF\xF0.txt",     "a\\b.txt"}
        << QStringList{u"Отчёт за май.txt"_qs, u"two  spaces .txt"_qs, u"star*.txt"_qs,
                       u"what?.txt"_qs,        u"[x].txt"_qs,          u"-rf"_qs,
                       u"\uFFFD\uFFFD.txt"_qs, u"a\u29F5b.txt"_qs};
}

// Takes the same names through a copy, a deletion in the target and a move. After each step the
// raw entries of the folders are compared in full, so a file too many counts as much as one
// missing.
void HostileFileSystemsTest::listedNamesAreHandledExactly()
{
    QFETCH(QList<QByteArray>, names);
    QFETCH(QStringList, shown);
    QStringList listed;  // as File1 holds them
    for (const QByteArray& name : names) {
        // 255 bytes is the limit for one name on the usual Linux file systems; a longer one could
        // not be created below.
        QVERIFY(name.size() <= 255);
        // The held form comes from the raw bytes, and the shown text is checked separately, since
        // the two need not be equal.
        listed << runtime::nameFromBytes(name);
    }
    FormFixture fixture;
    // Names a wildcard, an option or a split at spaces would pick up instead, in both folders.
    const QStringList decoys = {u"a"_qs, u"b"_qs, u"ab.txt"_qs, u"-"_qs, u"two"_qs};
    for (const QString& folder : {u"c/Src/"_qs, u"c/Out/"_qs}) {
        fixture.makeFolder(folder);
        for (const QString& decoy : decoys) {
            fixture.writeFile(folder + decoy, decoy.toUtf8());
        }
    }
    const QByteArray source = native(fixture.hostPath(u"c/Src/"_qs));
    const QByteArray target = native(fixture.hostPath(u"c/Out/"_qs));
    // QTemporaryDir cannot spell a name that is not UTF-8 to remove it.
    const auto removeNamed = qScopeGuard([&] {
        for (const QByteArray& name : names) {
            unlink((source + name).constData());
            unlink((target + name).constData());
        }
    });
    const auto contentsOf = [](const QByteArray& name) {
        return "contents of " + name;
    };
    for (const QByteArray& name : names) {
        QVERIFY(writeRaw(source + name, contentsOf(name)));
    }
    const QList<QByteArray> sourceBefore = rawEntries(fixture.hostPath(u"c/Src"_qs));
    const QList<QByteArray> targetBefore = rawEntries(fixture.hostPath(u"c/Out"_qs));
    // The target's expected entries after both the copy and the move: the decoys and the tested
    // names, nothing else.
    const QList<QByteArray> targetWithNames = sorted(targetBefore + names);
    const auto sortedHaveTheirContents = [&] {
        return std::all_of(names.begin(), names.end(), [&](const QByteArray& name) {
            return readRaw(target + name) == contentsOf(name);
        });
    };
    Form1& form = fixture.form();

    fixture.openSource(u"C:\\Src"_qs);
    fixture.openTarget(u"C:\\Out"_qs);
    QStringList expected = decoys + listed;
    expected.sort();
    QCOMPARE(sortedListing(fixture), expected);
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Finds the row by the text a user sees, then checks that this row holds the exact name.
        // Without that link a name could look right and stand for another file.
        const QModelIndexList rows = form.File1->model()->match(
            form.File1->model()->index(0, 0), Qt::DisplayRole, shown[i], 1, Qt::MatchExactly);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(form.File1->name(rows[0].row()), listed[i]);
    }
    fixture.select(listed);
    form.cmd1->click();
    // A copy leaves the source as it was, entry for entry.
    QCOMPARE(rawEntries(fixture.hostPath(u"c/Src"_qs)), sourceBefore);
    QCOMPARE(rawEntries(fixture.hostPath(u"c/Out"_qs)), targetWithNames);
    QVERIFY(sortedHaveTheirContents());

    // The delete button acts on the source list, so the target folder is opened as the source.
    // Removing the copies also means that the move below starts with none of the names in its
    // target.
    fixture.openSource(u"C:\\Out"_qs);
    fixture.select(listed);
    form.cmdKillFile->click();
    QCOMPARE(rawEntries(fixture.hostPath(u"c/Out"_qs)), targetBefore);

    fixture.openSource(u"C:\\Src"_qs);
    fixture.select(listed);
    form.ChkMsgKill->setChecked(true);
    form.cmd1->click();
    QList<QByteArray> sourceWithout = sourceBefore;
    for (const QByteArray& name : names) {
        // Takes out one entry for each moved name, so the decoys must remain in the source.
        sourceWithout.removeOne(name);
    }
    QCOMPARE(rawEntries(fixture.hostPath(u"c/Src"_qs)), sourceWithout);
    QCOMPARE(rawEntries(fixture.hostPath(u"c/Out"_qs)), targetWithNames);
    QVERIFY(sortedHaveTheirContents());

    QVERIFY(fixture.boxes.empty());
    // The entry lists above prove only that the decoys exist; this proves that none was
    // overwritten in either folder.
    for (const QString& folder : {u"c/Src/"_qs, u"c/Out/"_qs}) {
        for (const QString& decoy : decoys) {
            QCOMPARE(fixture.readFile(folder + decoy), decoy.toUtf8());
        }
    }
}

// A name can neither blank the list (forty line breaks, first in order, would give every row of a
// uniform list forty-one lines) nor pass for another (a right-to-left override turns
// "photo<RLO>gpj.exe" into "photoexe.jpg"), nor can a folder's name or a volume's label.
void HostileFileSystemsTest::namesAreShownOnOneLineAsTheyAre()
{
    FormFixture fixture;
    fixture.makeFolder(u"c/Src/sub\u202Eric"_qs);
    fixture.makeFolder(u"d"_qs);
    fixture.drives.addDrive(u'D', native(fixture.hostPath(u"d"_qs)), u"USB\u202E\n"_qs);
    // "0" sorts before "p", so this name takes row 0, whose height a uniform list would apply to
    // the rows below.
    const QString tall = u"0"_qs + QString(40, u'\n') + u".jpg"_qs;
    const QStringList names = {tall, u"photo\u202Egpj.exe"_qs, u"plain.jpg"_qs};
    for (const QString& name : names) {
        fixture.writeFile(u"c/Src/"_qs + name, "x");
    }
    Form1& form = fixture.form();
    fixture.openSource(u"C:\\Src"_qs);
    // The list box still holds the true names; only the display texts checked next are changed.
    QCOMPARE(fixture.listedNames(), names);
    const QAbstractItemModel* files = form.File1->model();
    QCOMPARE(files->index(0, 0).data().toString(),
             u"0"_qs + QString(40, QChar(0x240A)) + u".jpg"_qs);
    QCOMPARE(files->index(1, 0).data().toString(), u"photo<U+202E>gpj.exe"_qs);
    // Row heights are measured below, so the window has to be laid out first.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const int lineHeight = form.File1->fontMetrics().height();
    // Measured on plain.jpg, a one-line name: if the tall name had set the height, this row would
    // be about forty-one lines high.
    QVERIFY2(form.File1->visualRect(files->index(2, 0)).height() < 2 * lineHeight,
             qPrintable(QString::number(form.File1->visualRect(files->index(2, 0)).height())));
    QCOMPARE(subfoldersShown(form), QStringList{u"sub<U+202E>ric"_qs});
    bool labelShown = false;
    // Searches all entries, so the test does not depend on where the drive stands in the box.
    for (int i = 0; i < form.drv1->count(); ++i) {
        labelShown = labelShown || form.drv1->itemText(i) == u"d: [USB<U+202E>\u240A]"_qs;
    }
    QVERIFY(labelShown);
    QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), u"В этой папке: 3 файлов"_qs, 5000);
}

void HostileFileSystemsTest::sparseFileBeyondFourGiB()
{
    // The file is over 4 GiB long but nearly all holes, which a tmpfs keeps without using memory
    // for them.
    if (!sharedMemoryIsTmpfs()) {
        QSKIP("no tmpfs on /dev/shm to hold the sparse file");
    }
    QTemporaryDir shm(u"/dev/shm/tst_hostile_file_systems-XXXXXX"_qs);
    QVERIFY(shm.isValid());
    QVERIFY(QDir(shm.path()).mkpath(u"Src"_qs));
    QVERIFY(QDir(shm.path()).mkpath(u"Out"_qs));
    constexpr off_t kFourGiB = off_t{4} << 30;
    // 4 GiB + 3 MiB + 123 bytes is 4,298,113,147. Cut to 32 bits it would be 3,145,851, so a
    // narrow size or offset shows at once, and the odd 123 makes the last block a partial one.
    constexpr off_t kSize = kFourGiB + (off_t{3} << 20) + 123;
    constexpr qsizetype kChunk = 64 << 10;
    // Data at the start, across the 4 GiB mark and at the end; holes between them.
    const std::pair<off_t, QByteArray> chunks[] = {
        {0, pattern(kChunk, 'a')},
        {kFourGiB - kChunk / 2, pattern(kChunk, 'b')},
        {kSize - kChunk, pattern(kChunk, 'c')},
    };
    const QByteArray source = native(shm.filePath(u"Src/big.img"_qs));
    {
        const int fd = open(source.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        for (const auto& [offset, data] : chunks) {
            // Writing at an offset leaves the gap before it as a hole; the last chunk ends exactly
            // at kSize and so sets the file's length.
            QCOMPARE(pwrite(fd, data.constData(), data.size(), offset), data.size());
        }
        QCOMPARE(close(fd), 0);
    }
    FormFixture fixture;
    fixture.drives.addDrive(u'D', native(shm.path()), u"SHM"_qs);
    fixture.openSource(u"D:\\Src"_qs);
    fixture.openTarget(u"D:\\Out"_qs);
    fixture.select({u"big.img"_qs});
    fixture.form().cmd1->click();
    QVERIFY(fixture.boxes.empty());

    const QByteArray target = native(shm.filePath(u"Out/big.img"_qs));
    struct stat copied {};
    QCOMPARE(stat(target.constData(), &copied), 0);
    QCOMPARE(copied.st_size, kSize);
    // st_blocks counts units of 512 bytes. The data is 3 times 64 KiB, far below the 16 MiB
    // allowed, while a copy that wrote the holes out as zeros would take over 4 GiB.
    QVERIFY2(copied.st_blocks * 512 < (off_t{16} << 20),
             qPrintable(u"%1 blocks"_qs.arg(copied.st_blocks)));
    const int fd = open(target.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // A failed or short read gives a shorter array, which then fails its comparison below.
    const auto readAt = [fd](off_t offset) {
        QByteArray bytes(kChunk, Qt::Uninitialized);
        const ssize_t got = pread(fd, bytes.data(), bytes.size(), offset);
        bytes.resize(got < 0 ? 0 : got);
        return bytes;
    };
    const QByteArray hole(kChunk, '\0');
    const QByteArray startRead = readAt(0);
    const QByteArray markRead = readAt(kFourGiB - kChunk / 2);
    // 1 MiB past the mark lies between the second and third chunks, so it must read as zeros.
    const QByteArray pastMarkHole = readAt(kFourGiB + (off_t{1} << 20));
    const QByteArray endRead = readAt(kSize - kChunk);
    // Closed before the contents are judged, since a failing check returns at once and would leave
    // the descriptor open.
    QCOMPARE(close(fd), 0);
    QVERIFY(startRead == chunks[0].second);
    QVERIFY(markRead == chunks[1].second);
    QVERIFY(pastMarkHole == hole);
    QVERIFY(endRead == chunks[2].second);
}

// Creates the files directly, then selects, copies and deletes them all through the form, checking
// that not one is missed at this number.
void HostileFileSystemsTest::fortyThousandFiles()
{
    constexpr int kFiles = 40'000;
    FormFixture fixture;
    fixture.makeFolder(u"c/Many"_qs);
    fixture.makeFolder(u"c/Out"_qs);
    const QByteArray folder = native(fixture.hostPath(u"c/Many/"_qs));
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray path = folder + "file" + QByteArray::number(i) + ".txt";
        const int fd = open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(close(fd), 0);
    }
    Form1& form = fixture.form();
    fixture.openSource(u"C:\\Many"_qs);
    fixture.openTarget(u"C:\\Out"_qs);
    // A folder this large is read away from the window, and listed once it is in.
    QTRY_COMPARE_WITH_TIMEOUT(form.File1->count(), kFiles, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), u"В этой папке: 40000 файлов"_qs, 5000);

    form.cmdSelectAll->click();
    int selected = 0;
    for (int i = 0; i < form.File1->count(); ++i) {
        // Counted row by row, so a selection that covers only the visible or already loaded rows
        // is noticed.
        selected += form.File1->isSelected(i) ? 1 : 0;
    }
    QCOMPARE(selected, kFiles);
    form.cmd1->click();
    QVERIFY(fixture.boxes.empty());
    QCOMPARE(rawEntries(fixture.hostPath(u"c/Out"_qs)).size(), kFiles);

    // Nothing is selected again here, so the deletion also relies on the selection having
    // outlasted the copy.
    form.cmdKillFile->click();
    QVERIFY(fixture.boxes.empty());
    QVERIFY(rawEntries(fixture.hostPath(u"c/Many"_qs)).isEmpty());
    QCOMPARE(rawEntries(fixture.hostPath(u"c/Out"_qs)).size(), kFiles);
}

void HostileFileSystemsTest::unreadableFolderIsNotOpened()
{
    // Root may read a folder whatever its mode, so with those rights the chmod below would lock
    // nothing.
    RUN_WITHOUT_PRIVILEGES();
    FormFixture fixture;
    fixture.makeFolder(u"c/Locked"_qs);
    fixture.writeFile(u"c/Locked/secret.txt"_qs, "secret");
    fixture.writeFile(u"c/top.txt"_qs, "top");
    const QByteArray locked = native(fixture.hostPath(u"c/Locked"_qs));
    QCOMPARE(chmod(locked.constData(), 0), 0);
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QModelIndex root = form.Dir1->model()->index(0, 0);
    const QModelIndex item = form.Dir1->model()->index(0, 0, root);
    QCOMPARE(item.data().toString(), u"Locked"_qs);
    // Centre of the item in viewport coordinates, hence the clicks go to the viewport. The point
    // is used again at the end, which works because the refused double-click leaves the tree as it
    // was.
    const QPoint where = form.Dir1->visualRect(item).center();
    QTest::mouseClick(form.Dir1->viewport(), Qt::LeftButton, {}, where);
    QTest::mouseDClick(form.Dir1->viewport(), Qt::LeftButton, {}, where);
    QCOMPARE(form.Dir1->path(), u"C:\\"_qs);
    QCOMPARE(fixture.listedNames(), QStringList{u"top.txt"_qs});

    // Goes past Dir1 and gives File1 the locked folder directly: it must come out empty, without
    // an error or a message.
    runtime::dispatch([&] { form.File1->setFolder(u"C:\\Locked"_qs); });
    QCOMPARE(form.File1->count(), 0);
    QVERIFY(fixture.boxes.empty());
    // Readable again, the same double-click opens it.
    QCOMPARE(chmod(locked.constData(), 0755), 0);
    QTest::mouseDClick(form.Dir1->viewport(), Qt::LeftButton, {}, where);
    QCOMPARE(form.Dir1->path(), u"C:\\Locked"_qs);
    QCOMPARE(fixture.listedNames(), QStringList{u"secret.txt"_qs});
}

void HostileFileSystemsTest::unpluggedSourceDrive_data()
{
    // Detaching the drive does not by itself empty the list: while the host folder still exists
    // its one file is counted, and once the folder is removed the count must fall to 0.
    QTest::addColumn<bool>("folderGone");  // the folder listed disappears with the volume
    QTest::addColumn<int>("listed");
    QTest::newRow("folder still there") << false << 1;
    QTest::newRow("folder gone with the volume") << true << 0;
}

void HostileFileSystemsTest::unpluggedSourceDrive()
{
    QFETCH(bool, folderGone);
    QFETCH(int, listed);
    FormFixture fixture;
    fixture.makeFolder(u"d/Sub"_qs);
    fixture.writeFile(u"d/Sub/on-d.txt"_qs, "d");
    fixture.drives.addDrive(u'D', native(fixture.hostPath(u"d"_qs)), u"STICK"_qs);
    Form1& form = fixture.form();
    // Moves the drive box from C: to the entry below it, the added drive, as a user at the
    // keyboard would.
    QTest::keyClick(form.drv1, Qt::Key_Down);
    QCOMPARE(form.drv1->drive(), u"d: [STICK]"_qs);
    fixture.openSource(u"D:\\Sub"_qs);
    QCOMPARE(fixture.listedNames(), QStringList{u"on-d.txt"_qs});

    // Changes only what the drive list reports; the files stay on the host until the next step
    // removes them.
    fixture.drives.setAttached(u'D', false);
    if (folderGone) {
        QVERIFY(QDir(fixture.hostPath(u"d/Sub"_qs)).removeRecursively());
    }
    // The ticks go on, and the program with them.
    form.setWindowTitle({});
    QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), u"В этой папке: %1 файлов"_qs.arg(listed), 5000);
    QVERIFY(fixture.awaitTicks(2));
    QVERIFY(fixture.boxes.empty());

    // From here on any message is answered with Cancel, so the request to insert the disk is
    // declined.
    fixture.answer = [](const runtime::MessageBoxRequest&) {
        return runtime::MessageBoxResult::IdCancel;
    };
    QTest::keyClick(form.drv1, Qt::Key_Up);
    QCOMPARE(form.Dir1->path(), u"C:\\"_qs);
    // Choosing the detached drive asks once, and after Cancel the folder stays at C:\. The box
    // count of 1 also proves that going back to C: asked nothing.
    QTest::keyClick(form.drv1, Qt::Key_Down);
    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, u"Вставьте дискетку!"_qs);
    QCOMPARE(form.Dir1->path(), u"C:\\"_qs);
}

// The class with Q_OBJECT is declared in a .cpp file, so moc's output for it has to be included
// here at the end.
QTEST_MAIN(HostileFileSystemsTest)
#include "tst_hostile_file_systems.moc"
