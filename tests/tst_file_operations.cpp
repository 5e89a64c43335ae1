// Tests of copying, moving and deleting files: contents, times and permissions arrive intact, and
// no failure (a file onto itself, a full disk, a bad path) loses or half-writes anything.
#include "after_copy_piece.h"
#include "raw_files.h"
#include "runtime/files/copy/file_deletion.h"
#include "runtime/files/copy/file_operations.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/errors/unique_fd.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using runtime::HostPath;
using runtime::Refusal;
using runtime::RuntimeError;
namespace ErrorNumber = runtime::ErrorNumber;

namespace {

// Column value that picks the command under test; run() turns it into copyFile() or moveFile(), so
// one test body serves both.
enum class Operation { Copy, Move };

// Pairs the real path, as UTF-8 bytes, with a shown form on drive C: "/tmp/x/file" is shown as
// "C:\tmp\x\file". badPathsAreReported() rebuilds the same shown form to learn which side an error
// names, so both must come from here.
HostPath hostPath(const QString& path)
{
    // Only has to tell the two sides apart in error descriptions.
    return {path.toUtf8(), QStringLiteral("C:") + QString(path).replace(u'/', u'\\')};
}

// A file in its folder, opened now.
runtime::FileEntry fileEntry(const QString& path)
{
    // Tests that expect a failure call this inside the lambda given to failureOf(), so an error
    // thrown while the folder is being opened is caught just like one from the operation itself.
    return runtime::FileEntry::at(hostPath(path));
}

// One file's operation, each as a command of its own.
void copyFile(const QString& source, const QString& target)
{
    // A new FileOperations for each call keeps the targets placed by one command from counting
    // against the next. namesAreTakenLiterally() relies on this when it copies to a name and later
    // moves to the same one.
    runtime::FileOperations().copy(fileEntry(source), fileEntry(target));
}

// The whole life of a single move: one object, one file, then the finishing step.
void moveFile(const QString& source, const QString& target)
{
    runtime::FileOperations operations;
    operations.move(fileEntry(source), fileEntry(target));
    // A move across file systems leaves its source in place until this call, as
    // movesAcrossFileSystemsDeleteSourcesWhenFinished() shows. Without it moveAcrossFileSystems()
    // would still find the source.
    operations.finishMoves();
}

// As the Delete command deletes it: by its name, in its folder as the file list read it.
void deleteFile(const QString& path)
{
    // Splits at the last slash: "/tmp/x/file" gives the folder "/tmp/x" and the name "file". The
    // path must hold a slash, since without one the index is -1 and first(-1) is out of range.
    const qsizetype slash = path.lastIndexOf(u'/');
    runtime::DriveTable drives;
    // Drive C stands for the root folder, which agrees with the shown paths that hostPath()
    // builds, so "C:\tmp\x" leads back to "/tmp/x".
    drives.addDrive(u'C', "/", QStringLiteral("/"));
    const HostPath folder = hostPath(path.first(slash));
    // Read just before the deletion, so the folder is the one that was listed; the case of a
    // folder swapped in between is provoked in refusalsNameTheirCause().
    const runtime::FolderIdentity listed = runtime::OpenFolder(folder).identity();
    const std::vector<QString> names{path.sliced(slash + 1)};
    // The list holds one name, so a single removeNext() is the whole command. An error from it
    // passes through to the caller.
    runtime::FileDeletion(drives, folder.shown + u'\\', listed, names).removeNext();
}

// Errors pass through unchanged, so callers wrap this in failureOf() or errorOf().
void run(Operation operation, const QString& source, const QString& target)
{
    if (operation == Operation::Copy) {
        copyFile(source, target);
    } else {
        moveFile(source, target);
    }
}

// Turns a thrown RuntimeError into a value that can be compared after the action has ended; an
// empty result means success. Exceptions of other types are not caught here and go on to the
// caller.
std::optional<RuntimeError> failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const RuntimeError& error) {
        // Returned by value, so the copy outlives the exception object, which ends with this
        // handler.
        return error;
    }
    return std::nullopt;
}

// 0 when the action succeeds.
int errorOf(const std::function<void()>& action)
{
    const std::optional<RuntimeError> failure = failureOf(action);
    return failure ? failure->number() : 0;
}

// Runs the action in a child process that may not write past limit bytes into any file, the way a
// full disk stops a copy part of the way through, and returns the error it ended with.
int errorUnderFileSizeLimit(rlim_t limit, const std::function<void()>& action)
{
    // The limit is set in a child because it covers a whole process: set here, it would also stop
    // the later tests and the test log from writing.
    const pid_t child = ::fork();
    if (child < 0) {
        // Stands for a child that could not be started or did not exit normally. It cannot be
        // mistaken for a result, as an exit status lies between 0 and 255.
        return -1;
    }
    // The child leaves by _exit(), which runs no exit handlers and does not flush output buffers
    // inherited from the parent. Otherwise text buffered before the fork could be written twice.
    if (child == 0) {
        // Without this the kernel kills the process instead of failing the write with EFBIG.
        ::signal(SIGXFSZ, SIG_IGN);
        // The soft limit is the one enforced; the hard limit is lowered with it. Only this process
        // is bound, and it ends right after the action.
        const rlimit fileSize{limit, limit};
        // Running the action without the limit would test nothing, so the child ends with 254,
        // which the caller then sees as an error other than the one it expects.
        if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
            ::_exit(254);
        }
        ::_exit(errorOf(action));
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    // An exit status carries only the low 8 bits, so this works for error numbers up to 255. A
    // number of 256 would come back as 0 and look like success.
    return WEXITSTATUS(status);
}

// Creates the file or empties an existing one first. False means that opening, writing or flushing
// failed, so callers wrap it in QVERIFY before they rely on the contents.
bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    // QFile buffers what it is given, so a full count from write() does not yet mean that the
    // bytes reached the file. Flushing here turns a late failure into a false result instead of
    // losing it in the destructor.
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() &&
           file.flush();
}

// A file that cannot be opened gives a marker text rather than empty bytes, which keeps a missing
// file apart from an empty one. refusalsNameTheirCause() compares with the marker to show that no
// target was made.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Every name in the folder, hidden ones and dangling links included.
QStringList entries(const QString& folder)
{
    // Hidden brings in names with a leading dot, and System brings in FIFOs and dangling links.
    // Without them a leftover temporary file could go unnoticed in the tests that compare the
    // listing before and after.
    QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Sorted here with the plain string order that sorted() also uses, not with one of QDir's own
    // orders, so that the lists can be compared directly.
    names.sort();
    return names;
}

// Lets a test write its expected names in any order and still match entries(). The list is taken
// by value, so the caller's own list keeps its order.
QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

// Reads the entry itself and does not follow a link. For a missing entry the mode is 0, so S_ISREG
// and S_ISLNK are both false and no separate existence check is needed.
struct stat entryStatus(const QString& path)
{
    struct stat status {};
    if (::lstat(path.toUtf8().constData(), &status) != 0) {
        status.st_mode = 0;
    }
    return status;
}

// Follows a link to its target, as the flags are 0. Call it after the contents are written,
// because a later write would set the modification time again.
bool setTimes(const QString& path, timespec accessed, timespec modified)
{
    const timespec times[2] = {accessed, modified};
    return ::utimensat(AT_FDCWD, path.toUtf8().constData(), times, 0) == 0;
}

// Compares down to the nanosecond, so a copy that kept only whole seconds would fail:
// 1'400'000'000 s with 123'456'789 ns is not equal to 1'400'000'000 s with 0 ns.
bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Gives this thread's right to reach any file by its descriptor (CAP_DAC_READ_SEARCH) up, or
// takes it back from the permitted set.
bool setReadSearchCapability(bool on)
{
    // The 0 is the thread to act on and means the calling one. This version of the interface
    // spreads each capability set over two 32-bit words, hence the array below.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    // Picks the word and the bit for the capability. It is number 2, so the index is 2 / 32 = 0
    // and the mask is 1 << 2 = 4.
    __u32& effective = data[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective;
    const __u32 bit = CAP_TO_MASK(CAP_DAC_READ_SEARCH);
    // Changes the effective set alone. The bit stays in the permitted set, and that is what lets a
    // later call with true bring the right back; the kernel refuses an effective bit that is not
    // permitted.
    effective = on ? (effective | bit) : (effective & ~bit);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Refusals of the program's own that the window's tests meet with one box for all of them, and
// one of the program's own faults.
enum class Provoked {
    // The one case that needs a hook in the middle of a copy; the others are set up completely
    // before the action starts.
    SourceWrittenDuringItsCopy,
    KernelFile,
    AnotherUsersLink,
    // Provoked by opening the folder again with its earlier identity, so no file is copied in this
    // case.
    FolderReplaced,
    // A misuse of CopyMaker by its caller rather than something wrong with the user's files. It is
    // the one case here after which a whole copy stands at the target.
    CopyNamedTwice,
};
// The ways in which two paths can lead to one file. Comparing path texts would find only the
// first; the others need the files themselves to be compared.
enum class SelfCopy { SamePath, HardLink, TargetLinksToSource, SourceLinksToTarget };
// Where the source of a failing copy lies. A plain file moved within one file system is just
// renamed and writes no contents, so a move needs Link or OtherFileSystem to run into the size
// limit.
enum class SourceKind { Plain, Link, OtherFileSystem };

}  // namespace

// Lets these types be stored in test data columns and fetched again. The macro has to stand
// outside every namespace, so these lines come after the unnamed one has closed.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(runtime::Refusal)
Q_DECLARE_METATYPE(SelfCopy)
Q_DECLARE_METATYPE(Provoked)
Q_DECLARE_METATYPE(SourceKind)

class FileOperationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every row, not once per test function, so a row starts with an
    // empty folder and cannot see files from the row before.
    void init();
    // Runs after each row, also when the row failed or was skipped.
    void cleanup();

    // Qt Test finds the table for a test by the suffix _data, so the two slots of a pair must be
    // renamed together. The table slot adds the columns and rows, and the test slot runs once for
    // each row.
    void copyKeepsContentsModeAndTimes_data();
    void copyKeepsContentsModeAndTimes();
    void copyThroughLinkGivesContents();
    void copyReplacesALinkLeadingNowhere();
    void fileOntoItselfIsRefused_data();
    void fileOntoItselfIsRefused();
    void targetFolderIsLeftAlone_data();
    void targetFolderIsLeftAlone();
    void badPathsAreReported_data();
    void badPathsAreReported();
    void failedCopyLeavesNothing_data();
    void failedCopyLeavesNothing();
    void moveRenamesWithinFileSystem_data();
    void moveRenamesWithinFileSystem();
    void moveOfLinkMovesContents();
    void moveAcrossFileSystems_data();
    void moveAcrossFileSystems();
    void movesAcrossFileSystemsDeleteSourcesWhenFinished_data();
    void movesAcrossFileSystemsDeleteSourcesWhenFinished();
    void sourceChangedSinceItsCopyIsKept_data();
    void sourceChangedSinceItsCopyIsKept();
    void nothingReplacesWhatTheCommandPutThere_data();
    void nothingReplacesWhatTheCommandPutThere();
    void moveIntoAFolderThatCannotBeRead();
    void copyIsNamedWithoutLinkByDescriptor_data();
    void copyIsNamedWithoutLinkByDescriptor();
    void sparseCopyKeepsHoles_data();
    void sparseCopyKeepsHoles();
    void deleteRemovesOnlyTheEntry_data();
    void deleteRemovesOnlyTheEntry();
    void namesAreTakenLiterally_data();
    void namesAreTakenLiterally();
    void refusalsNameTheirCause_data();
    void refusalsNameTheirCause();

private:
    // The name may hold slashes, as "nowhere/target" does; nothing is created or checked here.
    QString path(const QString& name) const { return dir_->filePath(name); }
    // A folder in memory (/dev/shm), on another file system than the test folder, or null.
    std::unique_ptr<QTemporaryDir> otherFileSystemDir() const;

    // Owns the row's folder: made in init() and removed, with all it holds, in cleanup().
    std::unique_ptr<QTemporaryDir> dir_;
};

void FileOperationsTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    // When this fails, Qt Test does not run the row's test function, so the tests can use dir_
    // without checking it.
    QVERIFY(dir_->isValid());
}

void FileOperationsTest::cleanup()
{
    dir_.reset();
}

// The caller owns the result and must keep it for as long as it uses files in it, since the folder
// is deleted along with the object. Null means that such a test cannot be made here, and callers
// skip.
std::unique_ptr<QTemporaryDir> FileOperationsTest::otherFileSystemDir() const
{
    struct stat memory {};
    // Two folders lie on the same file system when their device numbers are equal. There a move
    // would be a plain rename, and the tests of moves across file systems would not reach the
    // copying they are about.
    if (::stat("/dev/shm", &memory) != 0 || memory.st_dev == entryStatus(dir_->path()).st_dev) {
        return nullptr;
    }
    auto dir =
        std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/tst_file_operations-XXXXXX"));
    return dir->isValid() ? std::move(dir) : nullptr;
}

void FileOperationsTest::copyKeepsContentsModeAndTimes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("existing");  // the target's contents beforehand; null: none
    QTest::addColumn<int>("expectedMode");

    // A null QByteArray means that no target is made beforehand, while an empty one that is not
    // null would make an empty target; the test asks isNull(), not isEmpty().
    QTest::newRow("empty file") << 0 << 0644 << QByteArray() << 0644;
    QTest::newRow("small file") << 100 << 0640 << QByteArray() << 0640;
    // The size is 3 * 1048576 + 17 = 3145745 bytes, so the last piece of the copy is a short one
    // whatever the block size.
    QTest::newRow("several MiB replace a target")
        << (3 << 20) + 17 << 0755 << QByteArray("old contents") << 0755;
    // The mode 04755 loses its set-user-ID bit and becomes 0755; the ordinary permission bits must
    // all survive.
    QTest::newRow("set-user-ID not carried over") << 10 << 04755 << QByteArray() << 0755;
    QTest::newRow("read-only file") << 10 << 0444 << QByteArray() << 0444;
    // With a common creation mask of 022, a file merely created with mode 0666 would end up as
    // 0644. The row passes under such a mask only if the copy's mode is set explicitly.
    QTest::newRow("bits the creation mask takes away") << 10 << 0666 << QByteArray() << 0666;
    QTest::newRow("read-only file replaces a target") << 10 << 0400 << QByteArray("old") << 0400;
}

void FileOperationsTest::copyKeepsContentsModeAndTimes()
{
    QFETCH(int, size);
    QFETCH(int, mode);
    QFETCH(QByteArray, existing);
    QFETCH(int, expectedMode);
    const QString source = path(QStringLiteral("source"));
    const QString target = path(QStringLiteral("target"));
    const QByteArray contents = pattern(size, 'c');
    QVERIFY(writeFile(source, contents));
    // Done after the write, because an ordinary user could not open a file of mode 0444 for
    // writing, and by chmod(), because the creation mask does not cut what it sets.
    QCOMPARE(::chmod(source.toUtf8().constData(), static_cast<mode_t>(mode)), 0);
    // The two times differ in both seconds and nanoseconds, so swapped or rounded times show up in
    // the checks below.
    const timespec accessed{1'500'000'000, 111};
    const timespec modified{1'400'000'000, 123'456'789};
    QVERIFY(setTimes(source, accessed, modified));
    if (!existing.isNull()) {
        QVERIFY(writeFile(target, existing));
    }

    copyFile(source, target);

    // Before reading the copy, which may move its access time.
    const struct stat copied = entryStatus(target);
    QVERIFY(S_ISREG(copied.st_mode));
    // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits in the comparison, not
    // just the nine permission bits.
    QCOMPARE(copied.st_mode & 07777, static_cast<mode_t>(expectedMode));
    QVERIFY(sameTime(copied.st_mtim, modified));
    QVERIFY(sameTime(copied.st_atim, accessed));
    QCOMPARE(readFile(target), contents);
    QCOMPARE(readFile(source), contents);
    // Just the two names may be left: a temporary file that the copy forgot, even a hidden one,
    // would appear here.
    QCOMPARE(entries(dir_->path()), sorted({QStringLiteral("source"), QStringLiteral("target")}));
}

void FileOperationsTest::copyThroughLinkGivesContents()
{
    const QByteArray contents = pattern(5000, 'l');
    QVERIFY(writeFile(path(QStringLiteral("data")), contents));
    // The link's text is relative and is resolved from the folder the link is in, so "data" leads
    // to the file beside it wherever the temporary folder lies.
    QCOMPARE(::symlink("data", path(QStringLiteral("link")).toUtf8().constData()), 0);

    copyFile(path(QStringLiteral("link")), path(QStringLiteral("copy")));

    QVERIFY(S_ISREG(entryStatus(path(QStringLiteral("copy"))).st_mode));
    QCOMPARE(readFile(path(QStringLiteral("copy"))), contents);
    // The source must still be a link afterwards: a copy reads through it but does not replace it
    // by the file it leads to.
    QVERIFY(S_ISLNK(entryStatus(path(QStringLiteral("link"))).st_mode));
    QCOMPARE(readFile(path(QStringLiteral("data"))), contents);
}

void FileOperationsTest::copyReplacesALinkLeadingNowhere()
{
    // The name looks free, yet taking it fails: the copy must still replace what is there.
    const QString source = dir_->path() + QStringLiteral("/source");
    const QString target = dir_->path() + QStringLiteral("/target");
    QVERIFY(writeFile(source, "contents"));
    QCOMPARE(::symlink("nowhere", target.toUtf8().constData()), 0);
    copyFile(source, target);
    QVERIFY(!QFileInfo(target).isSymLink());
    QCOMPARE(readFile(target), QByteArray("contents"));
    // Had the copy written through the link instead of replacing it, a file named "nowhere" would
    // be listed here as well.
    QCOMPARE(entries(dir_->path()),
             (QStringList{QStringLiteral("source"), QStringLiteral("target")}));
}

void FileOperationsTest::fileOntoItselfIsRefused_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<SelfCopy>("setup");

    const std::pair<Operation, const char*> operations[] = {{Operation::Copy, "copy"},
                                                            {Operation::Move, "move"}};
    const std::pair<SelfCopy, const char*> setups[] = {
        {SelfCopy::SamePath, "same path"},
        {SelfCopy::HardLink, "hard link"},
        {SelfCopy::TargetLinksToSource, "target links to source"},
        {SelfCopy::SourceLinksToTarget, "source links to target"}};
    // Crosses both operations with the four setups, which gives 8 rows with names such as "move:
    // hard link".
    for (const auto& [operation, operationName] : operations) {
        for (const auto& [setup, setupName] : setups) {
            QTest::addRow("%s: %s", operationName, setupName) << operation << setup;
        }
    }
}

void FileOperationsTest::fileOntoItselfIsRefused()
{
    QFETCH(Operation, operation);
    QFETCH(SelfCopy, setup);
    const QByteArray contents = pattern(70'000, 's');
    const QString file = path(QStringLiteral("file"));
    const QString other = path(QStringLiteral("other"));
    QVERIFY(writeFile(file, contents));
    QString source = file;
    QString target = file;
    switch (setup) {
        case SelfCopy::SamePath:
            break;
        // Two names for one inode. Opening the target for writing and emptying it would destroy
        // the source's contents too.
        case SelfCopy::HardLink:
            QCOMPARE(::link(file.toUtf8().constData(), other.toUtf8().constData()), 0);
            target = other;
            break;
        case SelfCopy::TargetLinksToSource:
            QCOMPARE(::symlink("file", other.toUtf8().constData()), 0);
            target = other;
            break;
        // Here the source is the link and the target is the file itself. Replacing the target and
        // then removing the source could lose the contents, so the refusal has to come before any
        // change.
        case SelfCopy::SourceLinksToTarget:
            QCOMPARE(::symlink("file", other.toUtf8().constData()), 0);
            source = other;
            break;
    }
    const QStringList before = entries(dir_->path());
    // For the same-path setup "other" does not exist, so this is 0 both here and in the check
    // after the operation. For the link setups it proves that the link has not become a file.
    const mode_t otherType = entryStatus(other).st_mode & S_IFMT;

    const std::optional<RuntimeError> failure = failureOf([&] { run(operation, source, target); });
    QVERIFY(failure);
    QCOMPARE(failure->number(), ErrorNumber::PermissionDenied);
    QCOMPARE(failure->refusal(), Refusal::TargetIsSource);

    QCOMPARE(entries(dir_->path()), before);
    QCOMPARE(entryStatus(other).st_mode & S_IFMT, otherType);
    QCOMPARE(readFile(file), contents);
}

void FileOperationsTest::targetFolderIsLeftAlone_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::newRow("copy") << Operation::Copy;
    QTest::newRow("move") << Operation::Move;
}

void FileOperationsTest::targetFolderIsLeftAlone()
{
    QFETCH(Operation, operation);
    const QByteArray contents("source contents");
    QVERIFY(writeFile(path(QStringLiteral("source")), contents));
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("target")));
    QVERIFY(writeFile(path(QStringLiteral("target/inside")), "inside"));

    const std::optional<RuntimeError> failure = failureOf(
        [&] { run(operation, path(QStringLiteral("source")), path(QStringLiteral("target"))); });
    QVERIFY(failure);
    QCOMPARE(failure->number(), ErrorNumber::PathFileAccess);
    QCOMPARE(failure->refusal(), Refusal::TargetIsFolder);

    QCOMPARE(entries(dir_->path()), sorted({QStringLiteral("source"), QStringLiteral("target")}));
    // The source must not be put inside the folder either: naming a folder as the target does not
    // mean "into this folder", so "inside" stays its sole entry.
    QCOMPARE(entries(path(QStringLiteral("target"))), QStringList{QStringLiteral("inside")});
    QCOMPARE(readFile(path(QStringLiteral("target/inside"))), QByteArray("inside"));
    QCOMPARE(readFile(path(QStringLiteral("source"))), contents);
}

void FileOperationsTest::badPathsAreReported_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("sourceBlamed");  // the error names the source, else the target
    QTest::addColumn<int>("cause");          // the failed call's errno, 0 for a refusal of our own
    QTest::addColumn<Refusal>("refusal");    // which refusal of our own

    const std::pair<Operation, const char*> operations[] = {{Operation::Copy, "copy"},
                                                            {Operation::Move, "move"}};
    // Five bad paths for each of two operations, 10 rows. Copy and move must report the same
    // number, cause and blamed side.
    for (const auto& [operation, name] : operations) {
        QTest::addRow("%s: missing source", name)
            << operation << QStringLiteral("missing") << QStringLiteral("target")
            << ErrorNumber::FileNotFound << true << ENOENT << Refusal::None;
        QTest::addRow("%s: missing target folder", name)
            << operation << QStringLiteral("file") << QStringLiteral("nowhere/target")
            << ErrorNumber::PathNotFound << false << ENOENT << Refusal::None;
        // A regular file stands where a folder is needed, so the system call fails with ENOTDIR
        // and not ENOENT. The user's error number is the same for both; the kept errno still tells
        // them apart.
        QTest::addRow("%s: target folder is a file", name)
            << operation << QStringLiteral("file") << QStringLiteral("file/target")
            << ErrorNumber::PathNotFound << false << ENOTDIR << Refusal::None;
        QTest::addRow("%s: source is a folder", name)
            << operation << QStringLiteral("folder") << QStringLiteral("target")
            << ErrorNumber::PathFileAccess << true << 0 << Refusal::NotARegularFile;
        // Opening a FIFO for reading normally waits until somebody opens it for writing. Nobody
        // does here, so an operation that opened it in that way would hang instead of failing.
        QTest::addRow("%s: source is a FIFO", name)
            << operation << QStringLiteral("fifo") << QStringLiteral("target")
            << ErrorNumber::PathFileAccess << true << 0 << Refusal::NotARegularFile;
    }
}

void FileOperationsTest::badPathsAreReported()
{
    QFETCH(Operation, operation);
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(int, expected);
    QFETCH(bool, sourceBlamed);
    QFETCH(int, cause);
    QFETCH(Refusal, refusal);
    QVERIFY(writeFile(path(QStringLiteral("file")), "contents"));
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("folder")));
    QCOMPARE(::mkfifo(path(QStringLiteral("fifo")).toUtf8().constData(), 0600), 0);
    const QStringList before = entries(dir_->path());

    const std::optional<RuntimeError> failure =
        failureOf([&] { run(operation, path(source), path(target)); });

    QVERIFY(failure);
    QCOMPARE(failure->number(), expected);
    QCOMPARE(failure->errnoValue(), cause);
    QCOMPARE(failure->refusal(), refusal);
    // Only one side may be blamed, and the description must end with that side's shown path, for
    // example "C:\...\nowhere\target". The wording before it is left open.
    const QString blamed = hostPath(path(sourceBlamed ? source : target)).shown;
    QVERIFY2(failure->description().endsWith(blamed), qPrintable(failure->description()));
    // Neither a target nor a temporary file may have appeared, and the FIFO and the folder must
    // still be there.
    QCOMPARE(entries(dir_->path()), before);
    QVERIFY(entries(path(QStringLiteral("folder"))).isEmpty());
    QCOMPARE(readFile(path(QStringLiteral("file"))), QByteArray("contents"));
}

void FileOperationsTest::failedCopyLeavesNothing_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<SourceKind>("sourceKind");

    QTest::newRow("copy") << Operation::Copy << SourceKind::Plain;
    QTest::newRow("move of a link") << Operation::Move << SourceKind::Link;
    QTest::newRow("move across file systems") << Operation::Move << SourceKind::OtherFileSystem;
}

void FileOperationsTest::failedCopyLeavesNothing()
{
    QFETCH(Operation, operation);
    QFETCH(SourceKind, sourceKind);
    const QByteArray contents = pattern(1 << 20, 'f');
    const QByteArray old("old contents");
    // Declared outside the switch so that the folder in memory, and the source in it, last until
    // the final checks. Inside the case it would be deleted before the operation starts.
    std::unique_ptr<QTemporaryDir> memory;
    QString source = path(QStringLiteral("source"));
    switch (sourceKind) {
        case SourceKind::Plain:
            QVERIFY(writeFile(source, contents));
            break;
        case SourceKind::Link:
            QVERIFY(writeFile(path(QStringLiteral("data")), contents));
            QCOMPARE(::symlink("data", source.toUtf8().constData()), 0);
            break;
        case SourceKind::OtherFileSystem:
            memory = otherFileSystemDir();
            if (!memory) {
                QSKIP("/dev/shm is missing or on the same file system as the test folder");
            }
            source = memory->filePath(QStringLiteral("source"));
            QVERIFY(writeFile(source, contents));
            break;
    }
    const QString target = path(QStringLiteral("target"));
    QVERIFY(writeFile(target, old));
    const QStringList before = entries(dir_->path());

    // The contents are 1048576 bytes and the limit is 65536, so the copy breaks off after a
    // sixteenth of them. The source and the old target are written before this call, in the
    // parent, where no limit holds.
    QCOMPARE(errorUnderFileSizeLimit(64 << 10, [&] { run(operation, source, target); }),
             ErrorNumber::DiskFull);

    // The old target must be whole, so the new contents may not be written into it directly; it
    // can give way only once the copy is complete.
    QCOMPARE(readFile(target), old);
    QCOMPARE(entries(dir_->path()), before);
    // Read by the source's own path, so for a link this goes through the link and shows that both
    // the link and the file behind it are still there.
    QCOMPARE(readFile(source), contents);
}

void FileOperationsTest::moveRenamesWithinFileSystem_data()
{
    QTest::addColumn<QByteArray>("existing");  // the target's contents beforehand; null: none
    QTest::newRow("new target") << QByteArray();
    QTest::newRow("replaces a target") << QByteArray("old contents");
}

void FileOperationsTest::moveRenamesWithinFileSystem()
{
    QFETCH(QByteArray, existing);
    const QString source = path(QStringLiteral("source"));
    const QString target = path(QStringLiteral("target"));
    const QByteArray contents = pattern(100'000, 'm');
    QVERIFY(writeFile(source, contents));
    if (!existing.isNull()) {
        QVERIFY(writeFile(target, existing));
    }
    // Taken before the move, since afterwards no entry is left under the old name to read it from.
    const ino_t inode = entryStatus(source).st_ino;

    moveFile(source, target);

    QCOMPARE(entries(dir_->path()), QStringList{QStringLiteral("target")});
    // The same file under its new name, not a copy.
    QCOMPARE(entryStatus(target).st_ino, inode);
    QCOMPARE(readFile(target), contents);
}

void FileOperationsTest::moveOfLinkMovesContents()
{
    const QByteArray contents = pattern(200'000, 'k');
    QVERIFY(writeFile(path(QStringLiteral("data")), contents));
    QCOMPARE(::symlink("data", path(QStringLiteral("link")).toUtf8().constData()), 0);

    moveFile(path(QStringLiteral("link")), path(QStringLiteral("target")));

    // The link is gone and the file it led to stays. What arrives at the target is a regular file
    // with the contents, not the link, whose relative text could lead nowhere from another folder.
    QCOMPARE(entries(dir_->path()), sorted({QStringLiteral("data"), QStringLiteral("target")}));
    QVERIFY(S_ISREG(entryStatus(path(QStringLiteral("target"))).st_mode));
    QCOMPARE(readFile(path(QStringLiteral("target"))), contents);
    QCOMPARE(readFile(path(QStringLiteral("data"))), contents);
}

void FileOperationsTest::moveAcrossFileSystems_data()
{
    QTest::addColumn<bool>("fromMemory");
    QTest::addColumn<QByteArray>("existing");  // the target's contents beforehand; null: none
    QTest::newRow("memory to disk") << true << QByteArray();
    QTest::newRow("disk to memory, replacing a target") << false << QByteArray("old contents");
}

void FileOperationsTest::moveAcrossFileSystems()
{
    QFETCH(bool, fromMemory);
    QFETCH(QByteArray, existing);
    const std::unique_ptr<QTemporaryDir> memory = otherFileSystemDir();
    if (!memory) {
        QSKIP("/dev/shm is missing or on the same file system as the test folder");
    }
    // One row copies out of memory and the other into it, so each of the two file systems serves
    // once as the target and has to take the mode and times.
    const QString sourceFolder = fromMemory ? memory->path() : dir_->path();
    const QString targetFolder = fromMemory ? dir_->path() : memory->path();
    const QString source = sourceFolder + QStringLiteral("/source");
    const QString target = targetFolder + QStringLiteral("/target");
    const QByteArray contents = pattern((3 << 20) + 5, 'x');
    QVERIFY(writeFile(source, contents));
    QCOMPARE(::chmod(source.toUtf8().constData(), 0751), 0);
    const timespec modified{1'300'000'000, 987'654'321};
    QVERIFY(setTimes(source, modified, modified));
    if (!existing.isNull()) {
        QVERIFY(writeFile(target, existing));
    }

    moveFile(source, target);

    // An empty source folder proves that the source was deleted after its copy and that nothing
    // temporary was left beside it.
    QVERIFY(entries(sourceFolder).isEmpty());
    QCOMPARE(entries(targetFolder), QStringList{QStringLiteral("target")});
    const struct stat moved = entryStatus(target);
    QCOMPARE(moved.st_mode & 07777, static_cast<mode_t>(0751));
    QVERIFY(sameTime(moved.st_mtim, modified));
    QCOMPARE(readFile(target), contents);
}

void FileOperationsTest::movesAcrossFileSystemsDeleteSourcesWhenFinished_data()
{
    QTest::addColumn<bool>("finished");
    QTest::newRow("finished") << true;
    QTest::newRow("dropped unfinished") << false;
}

void FileOperationsTest::movesAcrossFileSystemsDeleteSourcesWhenFinished()
{
    QFETCH(bool, finished);
    const std::unique_ptr<QTemporaryDir> memory = otherFileSystemDir();
    if (!memory) {
        QSKIP("/dev/shm is missing or on the same file system as the test folder");
    }
    const QString across = memory->path() + QStringLiteral("/across");
    const QString nearby = dir_->path() + QStringLiteral("/nearby");
    QVERIFY(writeFile(across, "from memory"));
    QVERIFY(writeFile(nearby, "from disk"));
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("out")));
    const QString out = dir_->path() + QStringLiteral("/out/");
    {
        // The block sets the lifetime of the command: in the unfinished row the object is
        // destroyed at the closing brace without finishMoves(), and the checks that follow see
        // what that leaves behind.
        runtime::FileOperations operations;
        operations.move(fileEntry(across), fileEntry(out + QStringLiteral("across")));
        operations.move(fileEntry(nearby), fileEntry(out + QStringLiteral("nearby")));
        // The copy is whole at once, and a rename needs no finishing.
        QCOMPARE(readFile(out + QStringLiteral("across")), QByteArray("from memory"));
        // Until the command is finished both copies exist, so breaking off at this point loses
        // nothing.
        QCOMPARE(readFile(across), QByteArray("from memory"));
        QVERIFY(!QFile::exists(nearby));
        if (finished) {
            operations.finishMoves();
        }
    }
    // Finished, the source is gone; dropped, it is kept. The copy at the target stays in both
    // cases, so an unfinished move ends up as a copy.
    QCOMPARE(QFile::exists(across), !finished);
    QCOMPARE(readFile(out + QStringLiteral("across")), QByteArray("from memory"));
    QCOMPARE(readFile(out + QStringLiteral("nearby")), QByteArray("from disk"));
}

void FileOperationsTest::sourceChangedSinceItsCopyIsKept_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("saved again under its name") << u"saved"_qs;
    QTest::newRow("written to") << u"appended"_qs;
    QTest::newRow("touched") << u"touched"_qs;
}

void FileOperationsTest::sourceChangedSinceItsCopyIsKept()
{
    QFETCH(QString, change);
    const std::unique_ptr<QTemporaryDir> memory = otherFileSystemDir();
    if (!memory) {
        QSKIP("/dev/shm is missing or on the same file system as the test folder");
    }
    const QString source = memory->path() + QStringLiteral("/report.txt");
    const QString target = dir_->path() + QStringLiteral("/report.txt");
    QVERIFY(writeFile(source, "version 1"));
    runtime::FileOperations operations;
    // The copy is made here and the source's deletion is left for finishMoves(), which opens the
    // gap in which the changes below are made.
    operations.move(fileEntry(source), fileEntry(target));

    // Another program changes the source between its copy and the end of the sort.
    QByteArray now = "version 2";
    // A new file takes over the old name, as many editors save. The path is the same but the inode
    // is another, so deleting by name alone would destroy "version 2".
    if (change == u"saved") {
        const QString saved = memory->path() + QStringLiteral("/.report.new");
        QVERIFY(writeFile(saved, now));
        QCOMPARE(::rename(saved.toUtf8().constData(), source.toUtf8().constData()), 0);
    } else if (change == u"appended") {
        // Same file and same name, but it grows from 9 to 18 bytes. The added bytes may still be
        // in QFile's buffer after write(); they reach the file when this object is closed at the
        // end of the branch, before finishMoves() runs.
        QFile file(source);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(" and more"), 9);
        now = "version 1 and more";
    } else {
        now = "version 1";
        // Contents and size stay as they were and only the times move. That is enough to count as
        // a change, so the source is kept even though its bytes equal the copy's.
        QVERIFY(setTimes(source, {1'000'000'000, 0}, {1'000'000'000, 0}));
    }
    const std::optional<RuntimeError> failure = failureOf([&] { operations.finishMoves(); });
    QVERIFY(failure);
    QCOMPARE(failure->number(), ErrorNumber::PathFileAccess);
    QCOMPARE(failure->refusal(), Refusal::MovedSourceChanged);
    QCOMPARE(readFile(source), now);
    // The refusal does not take back the copy: the target keeps what the source held when it was
    // copied, and the user is left with both.
    QCOMPARE(readFile(target), QByteArray("version 1"));
}

void FileOperationsTest::nothingReplacesWhatTheCommandPutThere_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("ahead");
    // The operation is stored as a plain int in this table, and the test casts it back to the
    // enumeration.
    QTest::newRow("copy") << static_cast<int>(Operation::Copy) << false;
    QTest::newRow("move") << static_cast<int>(Operation::Move) << false;
    // Both made before the first takes its name, as copies made ahead are.
    QTest::newRow("copy made ahead") << static_cast<int>(Operation::Copy) << true;
    QTest::newRow("move made ahead") << static_cast<int>(Operation::Move) << true;
}

void FileOperationsTest::nothingReplacesWhatTheCommandPutThere()
{
    // Two names that one target folder takes for the same ("A.txt" and "a.txt" on a stick that
    // ignores case) reach the same target here by naming it twice.
    QFETCH(int, operation);
    QFETCH(bool, ahead);
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("out")));
    const QString first = dir_->path() + QStringLiteral("/A.txt");
    const QString second = dir_->path() + QStringLiteral("/a.txt");
    const QString target = dir_->path() + QStringLiteral("/out/a.txt");
    QVERIFY(writeFile(first, "first"));
    QVERIFY(writeFile(second, "second"));
    runtime::FileOperations operations;
    // Both calls use the same FileOperations object, which is needed here: the refusal is about a
    // target that this very command has placed. Separate commands, as copyFile() makes them, would
    // not be refused for it.
    const auto sort = [&](const QString& source) {
        if (static_cast<Operation>(operation) == Operation::Copy) {
            operations.copy(fileEntry(source), fileEntry(target));
        } else {
            operations.move(fileEntry(source), fileEntry(target));
        }
    };
    if (ahead) {
        const auto transfer = static_cast<Operation>(operation) == Operation::Copy
                                  ? runtime::Transfer::Copy
                                  : runtime::Transfer::Move;
        const runtime::CopyMaker& maker = operations.copyMaker();
        // Making a copy does not yet give it its name, so both succeed for the same target. The
        // clash can only be found when the second is published.
        auto one = maker.make(fileEntry(first), fileEntry(target), transfer, nullptr);
        auto other = maker.make(fileEntry(second), fileEntry(target), transfer, nullptr);
        operations.publish(std::move(one));
        const std::optional<RuntimeError> failure =
            failureOf([&] { operations.publish(std::move(other)); });
        QVERIFY(failure);
        QCOMPARE(failure->number(), ErrorNumber::FileAlreadyExists);
        QCOMPARE(failure->refusal(), Refusal::PlacedByThisCommand);
    } else {
        sort(first);
        const std::optional<RuntimeError> failure = failureOf([&] { sort(second); });
        QVERIFY(failure);
        QCOMPARE(failure->number(), ErrorNumber::FileAlreadyExists);
        QCOMPARE(failure->refusal(), Refusal::PlacedByThisCommand);
    }
    // Run after the refusal to show that the refused source is not deleted along with the finished
    // moves; its contents are checked below.
    operations.finishMoves();
    QCOMPARE(readFile(target), QByteArray("first"));
    QCOMPARE(readFile(second), QByteArray("second"));
}

void FileOperationsTest::moveIntoAFolderThatCannotBeRead()
{
    // Permission bits do not hold root back, so with full rights the unreadable folder would be
    // read all the same and the test would show nothing.
    RUN_WITHOUT_PRIVILEGES();
    // Files can be made in a folder with write and search rights alone. The folders are made
    // here, by the user the test now runs as.
    const QTemporaryDir disk;
    const std::unique_ptr<QTemporaryDir> memory = otherFileSystemDir();
    if (!memory) {
        QSKIP("/dev/shm is missing or on the same file system as the test folder");
    }
    const QString out = disk.path() + QStringLiteral("/out");
    QVERIFY(QDir(disk.path()).mkdir(QStringLiteral("out")));
    // Mode 0333 grants writing and searching but not reading: files can be created and opened by
    // name, while opening the folder itself for reading fails.
    QCOMPARE(::chmod(out.toUtf8().constData(), 0333), 0);
    const QString source = memory->path() + QStringLiteral("/moved");
    QVERIFY(writeFile(source, "contents"));
    moveFile(source, out + QStringLiteral("/moved"));
    QVERIFY(!QFile::exists(source));
    // Reading is allowed again before the temporary folder is removed at the end, since the
    // removal has to list what the folder holds.
    QCOMPARE(::chmod(out.toUtf8().constData(), 0755), 0);
    QCOMPARE(readFile(out + QStringLiteral("/moved")), QByteArray("contents"));
}

void FileOperationsTest::copyIsNamedWithoutLinkByDescriptor_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("free name") << false;
    // A link cannot take a name that exists, it fails with EEXIST, so this row needs the step that
    // replaces a target on top of the one that names the copy.
    QTest::newRow("name taken") << true;
}

// Where the kernel links no unnamed file by its descriptor alone (older kernels, to a user without
// the capability; here, to a thread that gave it up after the file was made), the copy takes its
// name through /proc. In a child, which keeps that path for good.
void FileOperationsTest::copyIsNamedWithoutLinkByDescriptor()
{
    QFETCH(bool, targetExists);
    if (::geteuid() != 0) {
        QSKIP("needs the capability to give it up");
    }
    constexpr const char* kChild = "VELMORA_WITHOUT_LINK_BY_DESCRIPTOR";
    // The first pass starts the same test again in a child process and judges it by the result. In
    // the child the variable is set, so it goes past this block and does the work.
    if (!qEnvironmentVariableIsSet(kChild)) {
        const ChildTest child = rerunInChild(kChild);
        QVERIFY2(child.passed, child.output.constData());
        return;
    }
    const QString source = path(QStringLiteral("source"));
    const QString target = path(QStringLiteral("target"));
    QVERIFY(writeFile(source, "contents"));
    if (targetExists) {
        QVERIFY(writeFile(target, "old"));
    }
    runtime::FileOperations operations;
    // Made while the thread still has its capability, and published after it is gone, so only the
    // naming step meets the restriction.
    auto copy = operations.copyMaker().make(fileEntry(source), fileEntry(target),
                                            runtime::Transfer::Copy, nullptr);
    // An unnamed file of the test's own, opened in the same folder, to find out whether this
    // kernel still refuses the link once the capability is dropped.
    const runtime::UniqueFd probe(
        ::open(dir_->path().toUtf8().constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    QVERIFY(probe.valid());
    QVERIFY(setReadSearchCapability(false));
    // Gives the capability back on every way out of the function, including the early returns that
    // QSKIP and a failed QCOMPARE make.
    const auto restore = qScopeGuard([] { setReadSearchCapability(true); });
    // An empty path with AT_EMPTY_PATH names the file by its descriptor alone. If that still
    // works, the other way of naming would not be needed and a pass would prove nothing, so the
    // row is skipped.
    if (::linkat(probe.get(), "", AT_FDCWD, path(QStringLiteral("probe")).toUtf8().constData(),
                 AT_EMPTY_PATH) == 0) {
        QSKIP("this kernel links the file by its descriptor all the same");
    }
    operations.publish(std::move(copy));
    QCOMPARE(readFile(target), QByteArray("contents"));
    QCOMPARE(entries(dir_->path()),
             QStringList({QStringLiteral("source"), QStringLiteral("target")}));
}

void FileOperationsTest::sparseCopyKeepsHoles_data()
{
    QTest::addColumn<bool>("dataAtEnd");
    QTest::addColumn<bool>("fromMemory");
    QTest::newRow("data at both ends") << true << false;
    QTest::newRow("hole at the end") << false << false;
    // Between two file systems the kernel sends the pages across, at the copy's own position.
    QTest::newRow("data at both ends, from another file system") << true << true;
}

void FileOperationsTest::sparseCopyKeepsHoles()
{
    QFETCH(bool, dataAtEnd);
    QFETCH(bool, fromMemory);
    // 64 MiB, that is 67108864 bytes, of which 65536 hold data at the start and, in some rows,
    // another 65536 at the end.
    constexpr off_t size = off_t{64} << 20;
    const QByteArray data = pattern(64 << 10, 'h');
    const std::unique_ptr<QTemporaryDir> memory = fromMemory ? otherFileSystemDir() : nullptr;
    if (fromMemory && !memory) {
        QSKIP("no tmpfs on /dev/shm apart from the test folder");
    }
    const QString source =
        fromMemory ? memory->filePath(QStringLiteral("sparse")) : path(QStringLiteral("sparse"));
    const QString target = path(QStringLiteral("copy"));
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), data.size());
        if (dataAtEnd) {
            // Seeks to 67108864 - 65536 = 67043328 and writes there; the range that is jumped over
            // is never written and becomes the hole.
            QVERIFY(file.seek(size - data.size()));
            QCOMPARE(file.write(data), data.size());
        }
        // Extends the file to its full size with a hole when there is no data at the end. In the
        // other rows the file already has this size.
        QVERIFY(file.resize(size));
    }
    const struct stat original = entryStatus(source);
    // st_blocks counts units of 512 bytes. Fully stored, the file would take 131072 of them; from
    // 65536 on, the source itself is not sparse enough and the comparison below would mean
    // nothing.
    if (original.st_blocks * 512 >= size / 2) {
        QSKIP("the test folder's file system does not keep holes");
    }

    copyFile(source, target);

    const struct stat copied = entryStatus(target);
    // A copy that moved only the data and forgot the hole at the end would be 65536 bytes long.
    QCOMPARE(copied.st_size, size);
    QVERIFY2(
        copied.st_blocks <= original.st_blocks,
        qPrintable(
            QStringLiteral("%1 blocks, source %2").arg(copied.st_blocks).arg(original.st_blocks)));
    // Holes read as zeros, so this also finds data that was written at a wrong position, which the
    // size and the block count would not show.
    QVERIFY(readFile(target) == readFile(source));
}

void FileOperationsTest::deleteRemovesOnlyTheEntry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("expected");
    // Every name that must remain, so a deletion that took too much fails just as one that took
    // too little.
    QTest::addColumn<QStringList>("left");

    const QString file = QStringLiteral("file");
    const QString folder = QStringLiteral("folder");
    const QString link = QStringLiteral("link");
    const QString folderLink = QStringLiteral("folder link");
    QTest::newRow("file") << file << 0 << sorted({folder, folderLink, link});
    QTest::newRow("link") << link << 0 << sorted({file, folder, folderLink});
    // The link goes and the folder it leads to stays with its file; following the link would hit
    // the folder instead.
    QTest::newRow("link to a folder") << folderLink << 0 << sorted({file, folder, link});
    QTest::newRow("folder") << folder << ErrorNumber::PathFileAccess
                            << sorted({file, folder, folderLink, link});
    QTest::newRow("missing") << QStringLiteral("missing") << ErrorNumber::FileNotFound
                             << sorted({file, folder, folderLink, link});
}

void FileOperationsTest::deleteRemovesOnlyTheEntry()
{
    QFETCH(QString, name);
    QFETCH(int, expected);
    QFETCH(QStringList, left);
    QVERIFY(writeFile(path(QStringLiteral("file")), "contents"));
    QCOMPARE(::symlink("file", path(QStringLiteral("link")).toUtf8().constData()), 0);
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("folder")));
    QVERIFY(writeFile(path(QStringLiteral("folder/inside")), "inside"));
    QCOMPARE(::symlink("folder", path(QStringLiteral("folder link")).toUtf8().constData()), 0);

    // An expected value of 0 means that the deletion succeeds, as errorOf() gives 0 when nothing
    // is thrown.
    QCOMPARE(errorOf([&] { deleteFile(path(name)); }), expected);

    QCOMPARE(entries(dir_->path()), left);
    QCOMPARE(readFile(path(QStringLiteral("folder/inside"))), QByteArray("inside"));
    if (left.contains(QStringLiteral("file"))) {
        QCOMPARE(readFile(path(QStringLiteral("file"))), QByteArray("contents"));
    }
}

void FileOperationsTest::namesAreTakenLiterally_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("Cyrillic") << QStringLiteral("Отчёт за май.txt");
    QTest::newRow("spaces") << QStringLiteral(" two  spaces and a trailing one ");
    QTest::newRow("asterisk") << QStringLiteral("*");
    QTest::newRow("asterisk pattern") << QStringLiteral("*.txt");
    QTest::newRow("question mark") << QStringLiteral("?");
    QTest::newRow("bracket") << QStringLiteral("[");
    QTest::newRow("bracket class") << QStringLiteral("[ab]");
    QTest::newRow("leading dash") << QStringLiteral("-rf");
    // 127 two-byte letters and one ASCII one: the longest name a Linux file system takes.
    QTest::newRow("255 bytes") << QString(127, QChar(u'я')) + u'x';
}

void FileOperationsTest::namesAreTakenLiterally()
{
    QFETCH(QString, name);
    // Guards the longest row: 127 * 2 + 1 = 255 bytes. With such a name there is no room left for
    // a suffix, so a temporary name made by lengthening the target's would be refused by the file
    // system.
    QVERIFY(name.toUtf8().size() <= 255);
    // Names a wildcard, an option or a split at spaces would pick up instead.
    const QStringList decoys =
        sorted({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("ab.txt"),
                QStringLiteral("-"), QStringLiteral("two")});
    const QString source = path(QStringLiteral("source"));
    const QString target = path(QStringLiteral("target"));
    for (const QString& folder : {source, target}) {
        QVERIFY(QDir().mkdir(folder));
        for (const QString& decoy : decoys) {
            // Each decoy holds its own name as contents, so the last loop can tell if one was
            // overwritten, not just whether it still exists.
            QVERIFY(writeFile(folder + u'/' + decoy, decoy.toUtf8()));
        }
    }
    const QByteArray contents = "contents of " + name.toUtf8();
    QVERIFY(writeFile(source + u'/' + name, contents));
    const QStringList withName = sorted(decoys + QStringList{name});

    copyFile(source + u'/' + name, target + u'/' + name);
    QCOMPARE(entries(source), withName);
    QCOMPARE(entries(target), withName);
    QCOMPARE(readFile(target + u'/' + name), contents);

    // The order matters: the copy leaves the source in place, this deletion frees the target's
    // name, and the move below then finds both as it needs them.
    deleteFile(target + u'/' + name);
    QCOMPARE(entries(target), decoys);

    moveFile(source + u'/' + name, target + u'/' + name);
    QCOMPARE(entries(source), decoys);
    QCOMPARE(entries(target), withName);
    QCOMPARE(readFile(target + u'/' + name), contents);

    for (const QString& folder : {source, target}) {
        for (const QString& decoy : decoys) {
            QCOMPARE(readFile(folder + u'/' + decoy), decoy.toUtf8());
        }
    }
}

void FileOperationsTest::refusalsNameTheirCause_data()
{
    QTest::addColumn<Provoked>("provoked");
    QTest::addColumn<int>("number");
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<bool>("copied");  // the target has the copy
    QTest::newRow("a source written during its copy")
        << Provoked::SourceWrittenDuringItsCopy << ErrorNumber::PathFileAccess
        << Refusal::SourceWritten << false;
    QTest::newRow("the kernel's own file, through a link")
        << Provoked::KernelFile << ErrorNumber::PathFileAccess << Refusal::KernelFile << false;
    QTest::newRow("another user's link")
        << Provoked::AnotherUsersLink << ErrorNumber::PermissionDenied << Refusal::OthersLink
        << false;
    QTest::newRow("a folder swapped since it was listed")
        << Provoked::FolderReplaced << ErrorNumber::PathNotFound << Refusal::FolderReplaced
        << false;
    // A step of a copy's never comes twice: a name given is never given again.
    QTest::newRow("a copy named twice")
        << Provoked::CopyNamedTwice << ErrorNumber::Internal << Refusal::StepOutOfOrder << true;
}

// Each keeps the number the user's box shows, and names what it is beside it, in the log too.
void FileOperationsTest::refusalsNameTheirCause()
{
    QFETCH(Provoked, provoked);
    QFETCH(int, number);
    QFETCH(Refusal, refusal);
    QFETCH(bool, copied);
    const QString source = path(QStringLiteral("source"));
    const QString target = path(QStringLiteral("target"));
    // The action for the cases that go through an ordinary copy; the last two cases replace it. It
    // holds references to source and target, which live to the end of the function.
    std::function<void()> action = [&] {
        copyFile(source, target);
    };
    // Kept outside the switch because the copy it acts on runs later, in the failureOf() call; an
    // object local to the case would be gone by then. It stays empty in the other cases.
    std::optional<AfterCopyPiece> seam;
    switch (provoked) {
        case Provoked::SourceWrittenDuringItsCopy:
            // Big enough for its copy to take several pieces.
            QVERIFY(writeFile(source, pattern(20 << 20, 'o')));
            // Appends four bytes to the source while its copy is under way. The file is closed
            // before the lambda returns, so the bytes are written by the time the copy goes on.
            seam.emplace([&](const QString&) {
                QFile file(source);
                QVERIFY(file.open(QIODevice::Append) && file.write("more") == 4);
            });
            break;
        case Provoked::KernelFile:
            if (!QFile(QStringLiteral("/proc/version")).open(QIODevice::ReadOnly)) {
                QSKIP("/proc/version cannot be read here");
            }
            QCOMPARE(::symlink("/proc/version", source.toUtf8().constData()), 0);
            break;
        case Provoked::AnotherUsersLink:
            if (::geteuid() != 0) {
                QSKIP("giving a link to another user needs root");
            }
            QVERIFY(writeFile(path(QStringLiteral("private")), "private"));
            QCOMPARE(::symlink("private", source.toUtf8().constData()), 0);
            // Changes the owner of the link itself, not of the file it leads to, so the refusal
            // can come only from whose link it is. The file "private" still belongs to the user
            // running the test.
            QCOMPARE(
                ::lchown(source.toUtf8().constData(), unprivileged::kNobody, unprivileged::kNobody),
                0);
            break;
        case Provoked::FolderReplaced: {
            const HostPath listed = hostPath(path(QStringLiteral("listed")));
            QVERIFY(QDir().mkdir(path(QStringLiteral("listed"))));
            const runtime::FolderIdentity identity = runtime::OpenFolder(listed).identity();
            // Moved aside rather than deleted: the old folder keeps its inode, so the new one of
            // the same name cannot happen to get the same number and pass for it.
            QVERIFY(QDir().rename(path(QStringLiteral("listed")), path(QStringLiteral("old"))));
            QVERIFY(QDir().mkdir(path(QStringLiteral("listed"))));
            // Captured by value, since both variables end with this case's block while the action
            // runs after the switch.
            action = [listed, identity] {
                runtime::OpenFolder(listed, identity);
            };
            break;
        }
        case Provoked::CopyNamedTwice:
            QVERIFY(writeFile(source, "contents"));
            action = [&] {
                const runtime::CopyMaker maker;
                const auto copy = maker.make(fileEntry(source), fileEntry(target),
                                             runtime::Transfer::Copy, nullptr);
                // A failed QVERIFY returns from this lambda alone, without throwing. The test
                // would still fail, as failureOf() would then find no error.
                QVERIFY(maker.nameIfFree(*copy));
                maker.nameIfFree(*copy);
            };
            break;
    }

    const std::optional<RuntimeError> failure = failureOf(action);

    QVERIFY(failure);
    QCOMPARE(failure->number(), number);
    QCOMPARE(failure->refusal(), refusal);
    // These refusals come from the program's own checks and not from a failed system call, so no
    // errno may be attached.
    QCOMPARE(failure->errnoValue(), 0);
    QVERIFY2(QByteArrayView(failure->what()).contains(runtime::refusalText(refusal)),
             failure->what());
    // With no copy made the target must be missing, which readFile() reports by its marker. The
    // copy named twice keeps the whole file that its first naming gave it.
    QCOMPARE(readFile(target), copied ? readFile(source) : QByteArray("<unreadable>"));
}

// Needs no window system, as nothing here opens a window; Qt Test gets a core application without
// a GUI.
QTEST_GUILESS_MAIN(FileOperationsTest)

#include "tst_file_operations.moc"
