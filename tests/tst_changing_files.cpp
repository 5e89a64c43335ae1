// The commands while other programs change what they work on: a source written during its copy
// or before its delete on a file system that keeps times to the second, a kill in the middle of
// a copy, folders deleted or swapped for links under a command, a file longer than its size.
// Whatever happens, nothing is lost and no copy of no version of a file is published.
#include "after_copy_piece.h"
#include "child_test.h"
#include "form_fixture.h"
#include "raw_files.h"
#include "tmpfs_mount.h"

#include "runtime/files/copy/data_copy.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

namespace {

const QString kSortFailed = u"Ошибка при сортировке!"_qs;
const char* const kNoLeaseChild = "VELMORA_NO_LEASE_CHILD";
const char* const kKilledChild = "VELMORA_KILLED_CHILD";
constexpr uid_t kNobody = 65534;

// An ext4 file system that keeps times to the second (128-byte inodes), as many sticks and
// older disks do, in an image loop-mounted on a folder and taken away however the test ends.
class CoarseTimeVolume {
public:
    CoarseTimeVolume(const QString& image, const QString& point) : point_(native(point))
    {
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64{64} << 20)) {
            error_ = "cannot make the image file";
            return;
        }
        file.close();
        if (!run(u"mkfs.ext4"_qs, {u"-q"_qs, u"-F"_qs, u"-I"_qs, u"128"_qs, image}) ||
            !run(u"mount"_qs, {u"-o"_qs, u"loop,nosuid,nodev"_qs, image, point})) {
            return;
        }
        mounted_ = true;
    }
    CoarseTimeVolume(const CoarseTimeVolume&) = delete;
    CoarseTimeVolume& operator=(const CoarseTimeVolume&) = delete;
    // Detached, since the window's watchers may still hold its folders.
    ~CoarseTimeVolume()
    {
        if (mounted_ && umount2(point_.constData(), MNT_DETACH) != 0) {
            qWarning("cannot unmount %s: %s", point_.constData(), std::strerror(errno));
        }
    }

    // Empty once mounted, otherwise why not.
    const QByteArray& error() const { return error_; }

private:
    bool run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
            process.exitCode() == 0) {
            return true;
        }
        error_ =
            program.toUtf8() + " failed: " + process.readAll() + process.errorString().toUtf8();
        return false;
    }

    QByteArray point_;
    QByteArray error_;
    bool mounted_ = false;
};

// Another program rewriting a file in place, same size, as an editor or a camera might: it opens
// the file for writing, writes it whole and closes it. Returns once it is done.
bool rewriteInPlace(const QString& path, const QByteArray& contents)
{
    const QByteArray name = native(path);
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        const int fd = open(name.constData(), O_WRONLY | O_CLOEXEC);
        const bool written =
            fd >= 0 && pwrite(fd, contents.constData(), contents.size(), 0) == contents.size();
        _exit(written && close(fd) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) != child) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits, only where the second now under way has too little of it left, until one has room for
// what the test does next (its writes and the copy up to the rewrite take well under a tenth of
// a second), so that every time kept to the second stays as it was meanwhile.
void awaitRoomInThisSecond()
{
    constexpr long kSecond = 1'000'000'000;
    constexpr long kRoom = 400'000'000;
    // The kernel stamps files from a clock that may lag a few milliseconds behind.
    constexpr long kLag = 20'000'000;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long wait = now.tv_nsec < kLag              ? kLag - now.tv_nsec
                      : now.tv_nsec > kSecond - kRoom ? kSecond - now.tv_nsec + kLag
                                                      : 0;
    const timespec pause{0, wait};
    nanosleep(&pause, nullptr);
}

time_t changeSecond(const QString& path)
{
    struct stat status {};
    return stat(native(path).constData(), &status) == 0 ? status.st_ctim.tv_sec : 0;
}

bool canLease(const QString& path)
{
    const int fd = open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool leased = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return leased;
}

// A folder in memory (/dev/shm), on another file system than the test's folders; invalid
// where there is none.
QTemporaryDir memoryFolder()
{
    if (!sharedMemoryIsTmpfs()) {
        return QTemporaryDir(u"/nonexistent/XXXXXX"_qs);
    }
    return QTemporaryDir(u"/dev/shm/tst_changing_files-XXXXXX"_qs);
}

enum class Moment { DuringItsCopy, BeforeItsDelete };
enum class Command { Delete, Copy, Move };

}  // namespace

Q_DECLARE_METATYPE(Moment)
Q_DECLARE_METATYPE(Command)

class ChangingFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writtenSourceIsNeitherPublishedNorLost_data();
    void writtenSourceIsNeitherPublishedNorLost();
    void killedCopyLeavesNothing_data();
    void killedCopyLeavesNothing();
    void leftoversOfKilledCopiesAreRemoved_data();
    void leftoversOfKilledCopiesAreRemoved();
    void movedSourcesStayWhenTheirCopiesVanish_data();
    void movedSourcesStayWhenTheirCopiesVanish();
    void commandsStayInTheListedFolders_data();
    void commandsStayInTheListedFolders();
    void kernelFilesAreRefused_data();
    void kernelFilesAreRefused();
};

void ChangingFilesTest::writtenSourceIsNeitherPublishedNorLost_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<Moment>("moment");
    QTest::addColumn<bool>("lease");  // otherwise the sort may not take a lease on the source
    for (const bool lease : {true, false}) {
        const char* how = lease ? "leased" : "not leased";
        QTest::addRow("copy, written during its copy, %s", how)
            << false << Moment::DuringItsCopy << lease;
        QTest::addRow("move, written during its copy, %s", how)
            << true << Moment::DuringItsCopy << lease;
        QTest::addRow("move, written between its copy and its delete, %s", how)
            << true << Moment::BeforeItsDelete << lease;
    }
}

void ChangingFilesTest::writtenSourceIsNeitherPublishedNorLost()
{
    QFETCH(bool, move);
    QFETCH(Moment, moment);
    QFETCH(bool, lease);
    if (geteuid() != 0) {
        QSKIP("loop-mounting an ext4 image needs root");
    }
    // Root may lease any file; a child without that right, on files it does not own, cannot.
    if (!lease && !qEnvironmentVariableIsSet(kNoLeaseChild)) {
        const ChildTest child = rerunInChild(
            kNoLeaseChild, {u"setpriv"_qs, u"--inh-caps=-lease"_qs, u"--bounding-set=-lease"_qs});
        if (!child.started) {
            QSKIP("no setpriv to start a process without the right to lease files");
        }
        QVERIFY2(child.passed, child.output.constData());
        return;
    }
    FormFixture fixture;
    fixture.makeFolder(u"c/Out"_qs);
    fixture.makeFolder(u"d"_qs);
    const CoarseTimeVolume stick(fixture.hostPath(u"stick.img"_qs), fixture.hostPath(u"d"_qs));
    if (!stick.error().isEmpty()) {
        QSKIP(stick.error().constData());
    }
    fixture.makeFolder(u"d/Src"_qs);
    fixture.drives.addDrive(u'D', native(fixture.hostPath(u"d"_qs)), u"STICK"_qs);
    Form1& form = fixture.form();
    fixture.openTarget(u"C:\\Out"_qs);
    form.ChkMsgKill->setChecked(move);

    // Big enough for its copy to take several pieces.
    const QByteArray older = pattern(20 << 20, 'o');
    const QByteArray newer = pattern(20 << 20, 'n');
    const QString written = fixture.hostPath(u"d/Src/a.jpg"_qs);
    awaitRoomInThisSecond();
    fixture.writeFile(u"d/Src/a.jpg"_qs, older);
    const QByteArray other = pattern(100'000, 'b');
    fixture.writeFile(u"d/Src/b.jpg"_qs, other);
    if (!lease) {
        for (const QString& name : {u"a.jpg"_qs, u"b.jpg"_qs}) {
            const QByteArray path = native(fixture.hostPath(u"d/Src/"_qs + name));
            QCOMPARE(chown(path.constData(), kNobody, kNobody), 0);
        }
        QVERIFY2(!canLease(written), "this process may still lease a file it does not own");
    }
    const time_t changedBefore = changeSecond(written);
    const QString copiedMeanwhile = moment == Moment::DuringItsCopy ? u"a.jpg"_qs : u"b.jpg"_qs;
    // Copies may go several at once, each in its own thread: the hook is called in each.
    std::atomic<bool> rewritten = false;
    bool rewriteDone = false;
    qint64 rewriteMs = 0;
    time_t changedAfter = 0;
    const QString published = fixture.hostPath(u"c/Out/a.jpg"_qs);
    const AfterCopyPiece seam([&](const QString& source) {
        if (source.endsWith(copiedMeanwhile) && !rewritten.exchange(true)) {
            // Between its copy and its delete: a.jpg is in place, which a copy made beside it
            // waits for.
            if (moment == Moment::BeforeItsDelete) {
                awaitFile(published);
            }
            QElapsedTimer rewriting;
            rewriting.start();
            rewriteDone = rewriteInPlace(written, newer);
            rewriteMs = rewriting.elapsed();
            changedAfter = changeSecond(written);
        }
    });
    fixture.openSource(u"D:\\Src"_qs);
    fixture.select({u"a.jpg"_qs, u"b.jpg"_qs});
    form.cmd1->click();

    QVERIFY(rewritten && rewriteDone);
    // A lease in the way is given up at once, whichever thread took it and whether it still
    // runs: the kernel would let the writer wait its lease-break time (45 s) otherwise.
    QVERIFY2(rewriteMs < 1000, qPrintable(u"the writer waited %1 ms"_qs.arg(rewriteMs)));
    if (changedAfter != changedBefore) {
        qWarning("the rewrite came a second later: the times alone would have told this time");
    }
    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, kSortFailed);
    QVERIFY(fixture.readFile(u"d/Src/a.jpg"_qs) == newer);
    if (moment == Moment::DuringItsCopy) {
        // Not even a hidden part of it, nor the file after it.
        QCOMPARE(rawEntries(fixture.hostPath(u"c/Out"_qs)), QList<QByteArray>());
    } else {
        QVERIFY(fixture.readFile(u"c/Out/a.jpg"_qs) == older);
        // The copy under way meanwhile, of a file nobody wrote to, is whole all the same.
        QVERIFY(fixture.readFile(u"c/Out/b.jpg"_qs) == other);
    }
}

void ChangingFilesTest::killedCopyLeavesNothing_data()
{
    QTest::addColumn<bool>("replacing");
    QTest::newRow("onto a free name") << false;
    QTest::newRow("replacing a file") << true;
}

void ChangingFilesTest::killedCopyLeavesNothing()
{
    QFETCH(bool, replacing);
    const QString shared = qEnvironmentVariable(kKilledChild);
    if (!shared.isEmpty()) {
        // The child sorts in the folder it is given and is killed in the middle of the copy.
        qputenv("TMPDIR", native(shared));
        const AfterCopyPiece seam([](const QString&) { raise(SIGKILL); });
        FormFixture fixture;
        fixture.drives.addDrive(u'D', native(shared), u"SHARED"_qs);
        fixture.openSource(u"D:\\Src"_qs);
        fixture.openTarget(u"D:\\Out"_qs);
        fixture.select({u"big.bin"_qs});
        fixture.form().cmd1->click();
        QFAIL("the copy went on after its kill");
    }
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkpath(u"Src"_qs));
    QVERIFY(QDir(folder.path()).mkpath(u"Out"_qs));
    QFile source(folder.filePath(u"Src/big.bin"_qs));
    QVERIFY(source.open(QIODevice::WriteOnly));
    QCOMPARE(source.write(pattern(20 << 20, 'k')), qint64{20 << 20});
    source.close();
    const QByteArray older = "an older big.bin";
    if (replacing) {
        QFile target(folder.filePath(u"Out/big.bin"_qs));
        QVERIFY(target.open(QIODevice::WriteOnly));
        QCOMPARE(target.write(older), older.size());
    }
    const QList<QByteArray> before = rawEntries(folder.filePath(u"Out"_qs));

    const ChildTest child = rerunInChild(kKilledChild, {}, 300000, folder.path());
    QVERIFY2(child.started && child.finished, child.output.constData());
    QVERIFY2(!child.passed && !child.output.contains("went on"), child.output.constData());

    QCOMPARE(rawEntries(folder.filePath(u"Out"_qs)), before);
    if (replacing) {
        QFile target(folder.filePath(u"Out/big.bin"_qs));
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), older);
    }
}

void ChangingFilesTest::leftoversOfKilledCopiesAreRemoved_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("folder");  // where the leftover is
    QTest::newRow("target of a copy") << Command::Copy << u"c/Out"_qs;
    // Renames make no copy in it, but the folder is opened for the command all the same.
    QTest::newRow("target of moves by renames") << Command::Move << u"c/Out"_qs;
    QTest::newRow("source of a copy") << Command::Copy << u"c/Src"_qs;
    QTest::newRow("folder of a delete") << Command::Delete << u"c/Src"_qs;
}

// What a copy killed between naming its finished data and putting it in place would leave,
// beside a file of the user's whose name only starts the same, goes whenever a command opens its
// folder.
void ChangingFilesTest::leftoversOfKilledCopiesAreRemoved()
{
    QFETCH(Command, command);
    QFETCH(QString, folder);
    FormFixture fixture;
    fixture.makeFolder(u"c/Src"_qs);
    fixture.makeFolder(u"c/Out"_qs);
    fixture.writeFile(u"c/Src/a.txt"_qs, "new a");
    fixture.writeFile(u"c/Out/a.txt"_qs, "old a");
    fixture.writeFile(folder + u"/.velmora-0123456789abcdef"_qs, "a copy killed on its way");
    fixture.writeFile(folder + u"/.velmora-notes"_qs, "the user's");
    fixture.openSource(u"C:\\Src"_qs);
    fixture.openTarget(u"C:\\Out"_qs);
    fixture.select({u"a.txt"_qs});
    fixture.form().ChkMsgKill->setChecked(command == Command::Move);
    (command == Command::Delete ? fixture.form().cmdKillFile : fixture.form().cmd1)->click();

    QVERIFY(fixture.boxes.empty());
    QVERIFY(!fixture.exists(folder + u"/.velmora-0123456789abcdef"_qs));
    QCOMPARE(fixture.readFile(folder + u"/.velmora-notes"_qs), QByteArray("the user's"));
    QCOMPARE(fixture.readFile(u"c/Out/a.txt"_qs),
             QByteArray(command == Command::Delete ? "old a" : "new a"));
    QCOMPARE(fixture.exists(u"c/Src/a.txt"_qs), command == Command::Copy);
}

void ChangingFilesTest::movedSourcesStayWhenTheirCopiesVanish_data()
{
    QTest::addColumn<bool>("madeAgain");
    QTest::newRow("target folder deleted") << false;
    QTest::newRow("target folder deleted and made again") << true;
}

void ChangingFilesTest::movedSourcesStayWhenTheirCopiesVanish()
{
    QFETCH(bool, madeAgain);
    const QTemporaryDir memory = memoryFolder();
    if (!memory.isValid()) {
        QSKIP("no tmpfs on /dev/shm for sources on another file system");
    }
    const QStringList names = {u"1.txt"_qs, u"2.txt"_qs, u"3.txt"_qs, u"4.txt"_qs, u"5.txt"_qs};
    QVERIFY(QDir(memory.path()).mkpath(u"Src"_qs));
    for (const QString& name : names) {
        QFile file(memory.filePath(u"Src/"_qs + name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(name.toUtf8()), name.size());
    }
    FormFixture fixture;
    fixture.makeFolder(u"c/Out"_qs);
    fixture.drives.addDrive(u'D', native(memory.path()), u"MEMORY"_qs);
    fixture.openSource(u"D:\\Src"_qs);
    fixture.openTarget(u"C:\\Out"_qs);
    fixture.form().cmdSelectAll->click();
    fixture.form().ChkMsgKill->setChecked(true);
    // Another program takes the target folder away, with the copies made so far. Copies made
    // ahead may take their names in it meanwhile, and keep it from going: it goes in the end.
    const QString out = fixture.hostPath(u"c/Out"_qs);
    const AfterCopyPiece seam([&](const QString& source) {
        if (!source.endsWith(u"3.txt")) {
            return;
        }
        for (int pass = 0; pass < 100 && !QDir(out).removeRecursively(); ++pass) {
        }
        if (madeAgain) {
            QDir().mkpath(out);
        }
    });
    fixture.form().cmd1->click();

    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, kSortFailed);
    for (const QString& name : names) {
        QFile file(memory.filePath(u"Src/"_qs + name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        QCOMPARE(file.readAll(), name.toUtf8());
    }
}

void ChangingFilesTest::commandsStayInTheListedFolders_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<bool>("targetSwapped");  // otherwise the source folder is
    QTest::newRow("Delete, source swapped") << Command::Delete << false;
    QTest::newRow("Sort copy, source swapped") << Command::Copy << false;
    QTest::newRow("Sort move, source swapped") << Command::Move << false;
    QTest::newRow("Sort copy, target swapped") << Command::Copy << true;
    QTest::newRow("Sort move, target swapped") << Command::Move << true;
}

void ChangingFilesTest::commandsStayInTheListedFolders()
{
    QFETCH(Command, command);
    QFETCH(bool, targetSwapped);
    FormFixture fixture;
    for (const QString& folder : {u"Src"_qs, u"Other"_qs, u"Out"_qs, u"Elsewhere"_qs}) {
        fixture.makeFolder(u"c/"_qs + folder);
    }
    for (const QString& name : {u"a"_qs, u"b"_qs}) {
        fixture.writeFile(u"c/Src/"_qs + name, "listed " + name.toUtf8());
        fixture.writeFile(u"c/Other/"_qs + name, "never listed " + name.toUtf8());
    }
    fixture.openSource(u"C:\\Src"_qs);
    fixture.openTarget(u"C:\\Out"_qs);
    fixture.select({u"a"_qs, u"b"_qs});
    fixture.form().ChkMsgKill->setChecked(command == Command::Move);
    // Between the listing and the click, the folder is renamed and a link to another put in its
    // place.
    const QString swapped = targetSwapped ? u"Out"_qs : u"Src"_qs;
    const QString other = targetSwapped ? u"Elsewhere"_qs : u"Other"_qs;
    QVERIFY(QFile::rename(fixture.hostPath(u"c/"_qs + swapped),
                          fixture.hostPath(u"c/"_qs + swapped + u"-renamed"_qs)));
    QCOMPARE(symlink(native(other).constData(),
                     native(fixture.hostPath(u"c/"_qs + swapped)).constData()),
             0);
    (command == Command::Delete ? fixture.form().cmdKillFile : fixture.form().cmd1)->click();

    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    if (command == Command::Delete) {
        QVERIFY2(fixture.boxes[0].text.startsWith(u"Ошибка 76: "_qs),
                 qPrintable(fixture.boxes[0].text));
    } else {
        QCOMPARE(fixture.boxes[0].text, kSortFailed);
    }
    const QString source = targetSwapped ? u"c/Src/"_qs : u"c/Src-renamed/"_qs;
    for (const QString& name : {u"a"_qs, u"b"_qs}) {
        QCOMPARE(fixture.readFile(source + name), "listed " + name.toUtf8());
        QCOMPARE(fixture.readFile(u"c/Other/"_qs + name), "never listed " + name.toUtf8());
    }
    const QString target = targetSwapped ? u"c/Out-renamed"_qs : u"c/Out"_qs;
    QCOMPARE(rawEntries(fixture.hostPath(target)), QList<QByteArray>());
    QCOMPARE(rawEntries(fixture.hostPath(u"c/Elsewhere"_qs)), QList<QByteArray>());
}

void ChangingFilesTest::kernelFilesAreRefused_data()
{
    QTest::addColumn<QString>("file");
    // Reports a size of 0 and gives a line of text.
    QTest::newRow("proc, a few bytes") << u"/proc/version"_qs;
    // Reports 0 and gives 256 GiB of zeros as fast as memory goes: a copy "to the end" fills any
    // disk.
    QTest::newRow("proc, the whole address space") << u"/proc/self/pagemap"_qs;
    // Reports a page and gives a few bytes.
    QTest::newRow("sysfs") << u"/sys/devices/system/cpu/online"_qs;
}

// The kernel's own files, reached through a link in a folder being sorted: refused before a
// byte is written, the first failure of the sort.
void ChangingFilesTest::kernelFilesAreRefused()
{
    QFETCH(QString, file);
    if (!QFile(file).open(QIODevice::ReadOnly)) {
        QSKIP("that kernel file cannot be read here");
    }
    FormFixture fixture;
    fixture.makeFolder(u"c/Src"_qs);
    fixture.makeFolder(u"c/Out"_qs);
    QCOMPARE(symlink(native(file).constData(),
                     native(fixture.hostPath(u"c/Src/holiday.jpg"_qs)).constData()),
             0);
    fixture.openSource(u"C:\\Src"_qs);
    fixture.openTarget(u"C:\\Out"_qs);
    fixture.select({u"holiday.jpg"_qs});
    fixture.form().cmd1->click();

    QCOMPARE(fixture.boxes.size(), std::size_t{1});
    QCOMPARE(fixture.boxes[0].text, kSortFailed);
    QCOMPARE(rawEntries(fixture.hostPath(u"c/Out"_qs)), QList<QByteArray>());
}

QTEST_MAIN(ChangingFilesTest)
#include "tst_changing_files.moc"
