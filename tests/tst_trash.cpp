// The desktop's trash and Ctrl+Z's take-back on real volumes: the home trash, and .Trash-$uid on
// an ext4 and an exFAT image. What is trashed is checked with trash-cli, another client of the
// freedesktop.org trash standard, not only with our own reading of it.
#include "raw_files.h"
#include "real_media.h"

#include "runtime/files/copy/file_deletion.h"
#include "runtime/files/copy/undo_log.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/folders/folder_reader.h"
#include "runtime/files/paths/name_bytes.h"
#include "runtime/files/sort/sort_run.h"
#include "runtime/files/sort/take_back_run.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

using namespace runtime;

namespace {

enum class Place { Home, Ext4, Exfat };

// What a file is, as the take-back must bring it back: its bytes, mode and modification time.
struct FileState {
    QByteArray bytes;
    mode_t mode;
    qint64 mtimeNs;
    bool operator==(const FileState&) const = default;
};
using FolderSnapshot = QMap<QString, FileState>;

FolderSnapshot stateOf(const QString& folder)
{
    FolderSnapshot state;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString path = folder + u'/' + name;
        struct stat status;
        QFile file(path);
        if (::lstat(native(path).constData(), &status) != 0 || !file.open(QIODevice::ReadOnly)) {
            qFatal("cannot read %s", qPrintable(path));
        }
        state.insert(name, {file.readAll(), status.st_mode,
                            status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec});
    }
    return state;
}

QString dataHome()
{
    return qEnvironmentVariable("XDG_DATA_HOME");
}

// XDG_DATA_HOME set for as long as it lives, for our trash and trash-cli's alike.
class DataHome {
public:
    explicit DataHome(const QString& folder) : before_(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", native(folder));
    }
    ~DataHome() { qputenv("XDG_DATA_HOME", before_); }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

private:
    QByteArray before_;
};

// A folder on a volume with a trash, mapped as drive C: (and a second volume as D:, for moves
// across file systems): src/ and out/ in it.
class TrashedVolume {
public:
    // Null, with the reason, where the place cannot be had here.
    static std::unique_ptr<TrashedVolume> make(Place place, QString* why)
    {
        auto volume = std::make_unique<TrashedVolume>();
        if (dataHome().isEmpty()) {
            *why = u"XDG_DATA_HOME is not set (ctest sets it)"_qs;
            return nullptr;
        }
        QDir().mkpath(dataHome());
        // On the home trash's own volume, whatever /tmp is, with a home trash of its own.
        volume->home_ = std::make_unique<QTemporaryDir>(dataHome() + u"/tst_trash-XXXXXX"_qs);
        volume->ownDataHome_.emplace(volume->home_->path() + u"/data"_qs);
        QString root = volume->home_->path();
        if (place != Place::Home) {
            const auto kind = place == Place::Ext4 ? real_media::LoopImage::Kind::Ext4
                                                   : real_media::LoopImage::Kind::Exfat;
            volume->image_ =
                real_media::LoopImage::make(kind, volume->images_.path(), 32, u"STICK"_qs, {}, why);
            if (!volume->image_) {
                return nullptr;
            }
            root = volume->image_->mountPoint();
            volume->trash_ = root + u"/.Trash-"_qs + QString::number(::geteuid());
        } else {
            volume->trash_ = volume->home_->path() + u"/data/Trash"_qs;
        }
        volume->root_ = root;
        QDir(root).mkpath(u"src"_qs);
        QDir(root).mkpath(u"out"_qs);
        volume->drives.addDrive(u'C', native(root), u"/"_qs);
        return volume;
    }

    // A second volume as D:, for moves across file systems: the home volume for a stick, an
    // ext4 image for the home volume.
    bool addOtherVolume(QString* why, int megabytes = 32)
    {
        QString other;
        if (image_) {
            other = home_->path() + u"/other"_qs;
        } else {
            QDir(images_.path()).mkpath(u"other"_qs);
            other_ = real_media::LoopImage::make(real_media::LoopImage::Kind::Ext4,
                                                 images_.path() + u"/other"_qs, megabytes,
                                                 u"OTHER"_qs, {}, why);
            if (!other_) {
                return false;
            }
            other = other_->mountPoint();
        }
        QDir(other).mkpath(u"out"_qs);
        drives.addDrive(u'D', native(other), u"OTHER"_qs);
        otherRoot_ = other;
        return true;
    }

    QString path(const QString& relative) const { return root_ + u'/' + relative; }
    QString otherPath(const QString& relative) const { return otherRoot_ + u'/' + relative; }
    QString trash() const { return trash_; }

    void write(const QString& relative, const QByteArray& bytes, mode_t mode, qint64 mtime) const
    {
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        const QByteArray at = native(path(relative));
        QCOMPARE(::chmod(at.constData(), mode), 0);
        const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, at.constData(), times, 0), 0);
    }

    ListedFolder listed(const QString& folder) const
    {
        return {folder, folderIdentity(drives.toHost(folder).native).value_or(FolderIdentity{})};
    }
    SortPlan plan(const QStringList& names, SortMode mode,
                  const QString& target = u"C:\\out"_qs) const
    {
        std::vector<ListedFile> files;
        for (const QString& name : names) {
            files.push_back({name, true});
        }
        return planSort(listed(u"C:\\src"_qs), listed(target), files, mode);
    }
    std::shared_ptr<const UndoLog> sort(const QStringList& names, SortMode mode,
                                        const QString& target = u"C:\\out"_qs) const
    {
        auto log = std::make_shared<UndoLog>(UndoLog::Command::Sort);
        SortRun run(drives, plan(names, mode, target));
        run.watch({nullptr, nullptr, log.get()});
        if (!run.run()) {
            qWarning() << "sort failed:" << (run.failure() ? run.failure()->description() : u""_qs);
        }
        return log;
    }
    std::shared_ptr<const UndoLog> remove(const QStringList& names) const
    {
        const ListedFolder source = listed(u"C:\\src"_qs);
        auto log = std::make_shared<UndoLog>(UndoLog::Command::Delete);
        const std::vector<QString> files(names.begin(), names.end());
        FileDeletion deletion(drives, source.path + u'\\', source.identity, files, log.get());
        for (std::size_t i = 0; i < files.size(); ++i) {
            deletion.removeNext();
        }
        return log;
    }

    DriveTable drives;

private:
    QTemporaryDir images_;
    std::unique_ptr<QTemporaryDir> home_;
    std::optional<DataHome> ownDataHome_;
    std::unique_ptr<real_media::LoopImage> image_;
    std::unique_ptr<real_media::LoopImage> other_;
    QString root_;
    QString otherRoot_;
    QString trash_;
};

// trash-cli's list of the trash: "date time path" lines.
QString trashList()
{
    QProcess list;
    list.start(u"trash-list"_qs, {});
    if (!list.waitForFinished(60000)) {
        return {};
    }
    return QString::fromUtf8(list.readAllStandardOutput());
}

// trash-cli restores the one file trashed from path.
bool trashRestore(const QString& path)
{
    QProcess restore;
    restore.setWorkingDirectory(QFileInfo(path).path());
    restore.start(u"trash-restore"_qs, {path});
    if (!restore.waitForStarted()) {
        return false;
    }
    restore.write("0\n");
    restore.closeWriteChannel();
    return restore.waitForFinished(60000) && restore.exitCode() == 0;
}

std::unique_ptr<TrashedVolume> volumeOrSkip(Place place)
{
    QString why;
    std::unique_ptr<TrashedVolume> volume = TrashedVolume::make(place, &why);
    if (!volume) {
        qWarning("%s", qPrintable(why));
    }
    return volume;
}

void addPlaces()
{
    QTest::addColumn<Place>("place");
    QTest::newRow("home") << Place::Home;
    QTest::newRow("ext4") << Place::Ext4;
    QTest::newRow("exfat") << Place::Exfat;
}

}  // namespace

Q_DECLARE_METATYPE(Place)

class TrashTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void trashCliListsAndRestoresWhatWasTrashed_data() { addPlaces(); }
    void trashCliListsAndRestoresWhatWasTrashed();
    void trashIsMadeOnlyWhenAFileGoesIn_data();
    void trashIsMadeOnlyWhenAFileGoesIn();
    void deleteGivesUpThePlacesItReservedAhead_data();
    void deleteGivesUpThePlacesItReservedAhead();
    void takeBackRestoresEachCommand_data();
    void takeBackRestoresEachCommand();
    void takeBackLeavesWhatChangedSince_data();
    void takeBackLeavesWhatChangedSince();
    void takeBackFindsEachNameByItsBytes_data();
    void takeBackFindsEachNameByItsBytes();
    void killedMidwayLosesNothing_data();
    void killedMidwayLosesNothing();
    void aTrashThatCannotTakeTheFileStopsTheCommand_data();
    void aTrashThatCannotTakeTheFileStopsTheCommand();
    void aNameThatIsNotUtf8KeepsItsBytesInTheDescription_data();
    void aNameThatIsNotUtf8KeepsItsBytesInTheDescription();
    void whichTrashOfTheVolumeTakesTheFile_data();
    void whichTrashOfTheVolumeTakesTheFile();
    void takeBackOfAMoveAcrossVolumesNeedsNoDescriptorAFile();
    void aLimitOfTheProgramsOwnStopsTheTakeBackAsAFailure();
};

#define VOLUME_OR_SKIP(place)                                                                \
    const std::unique_ptr<TrashedVolume> volume = volumeOrSkip(place);                       \
    if (!volume) {                                                                           \
        QSKIP("this volume cannot be had here (needs root for a loop device, see the log)"); \
    }

// A deleted file and a target the Sort replaced, listed by their paths and restored to them;
// the volume's own trash made private to the user.
void TrashTest::trashCliListsAndRestoresWhatWasTrashed()
{
    QFETCH(Place, place);
    if (QStandardPaths::findExecutable(u"trash-list"_qs).isEmpty()) {
        QSKIP("trash-cli is not installed (make test installs it)");
    }
    VOLUME_OR_SKIP(place);
    // A name that percent-encoding must carry whole.
    const QString name = u"фото 100% #1.jpg"_qs;
    volume->write(u"src/"_qs + name, "new photo", 0640, 1700000000);
    volume->write(u"out/"_qs + name, "old photo", 0644, 1600000000);
    volume->write(u"src/gone.txt"_qs, "deleted", 0600, 1500000000);

    volume->sort({name}, SortMode::Copy);
    volume->remove({u"gone.txt"_qs});
    QCOMPARE(stateOf(volume->path(u"out"_qs)).value(name).bytes, QByteArray("new photo"));
    QVERIFY(!QFile::exists(volume->path(u"src/gone.txt"_qs)));

    struct stat trash;
    QCOMPARE(::lstat(native(volume->trash()).constData(), &trash), 0);
    if (place != Place::Exfat) {  // which keeps no modes
        QCOMPARE(trash.st_mode & 0777, 0700u);
    }
    const QString listed = trashList();
    const QString replacedPath = QFileInfo(volume->path(u"out/"_qs + name)).absoluteFilePath();
    const QString deletedPath = QFileInfo(volume->path(u"src/gone.txt"_qs)).absoluteFilePath();
    QVERIFY2(listed.contains(replacedPath), qPrintable(listed));
    QVERIFY2(listed.contains(deletedPath), qPrintable(listed));

    QVERIFY(trashRestore(deletedPath));
    const FileState restored = stateOf(volume->path(u"src"_qs)).value(u"gone.txt"_qs);
    QCOMPARE(restored.bytes, QByteArray("deleted"));
    QCOMPARE(restored.mtimeNs, 1500000000LL * 1000000000LL);
    if (place != Place::Exfat) {
        QCOMPARE(restored.mode & 0777, 0600u);
    }
    QVERIFY(QFile::remove(volume->path(u"out/"_qs + name)));
    QVERIFY(trashRestore(replacedPath));
    QCOMPARE(stateOf(volume->path(u"out"_qs)).value(name).bytes, QByteArray("old photo"));
    QVERIFY(!trashList().contains(replacedPath));
}

void TrashTest::trashIsMadeOnlyWhenAFileGoesIn_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<SortMode>("mode");
    QTest::newRow("copy, home") << Place::Home << SortMode::Copy;
    QTest::newRow("copy, ext4") << Place::Ext4 << SortMode::Copy;
    QTest::newRow("copy, exfat") << Place::Exfat << SortMode::Copy;
    QTest::newRow("move by rename, exfat") << Place::Exfat << SortMode::Move;
}

// A Sort that replaces nothing leaves no trash on a stick, nor in the home folder's data; the
// first that replaces a file makes the trash, private to the user, with the old file in it.
void TrashTest::trashIsMadeOnlyWhenAFileGoesIn()
{
    QFETCH(Place, place);
    QFETCH(SortMode, mode);
    VOLUME_OR_SKIP(place);
    volume->write(u"src/a.jpg"_qs, "new a", 0644, 1600000000);
    volume->write(u"src/b.jpg"_qs, "new b", 0644, 1600000000);

    volume->sort({u"a.jpg"_qs}, mode);
    QCOMPARE(stateOf(volume->path(u"out"_qs)).value(u"a.jpg"_qs).bytes, QByteArray("new a"));
    const QFileInfo trash(volume->trash());
    QVERIFY2(!trash.exists(), qPrintable(trash.filePath()));
    QVERIFY2(!QFileInfo::exists(trash.path()) || place != Place::Home, "the data folder is made");

    volume->write(u"out/b.jpg"_qs, "old b", 0600, 1500000000);
    volume->sort({u"b.jpg"_qs}, mode);
    QCOMPARE(stateOf(volume->path(u"out"_qs)).value(u"b.jpg"_qs).bytes, QByteArray("new b"));
    QCOMPARE(stateOf(trash.filePath() + u"/files"_qs).value(u"b.jpg"_qs).bytes,
             QByteArray("old b"));
    QVERIFY(QFileInfo::exists(trash.filePath() + u"/info/b.jpg.trashinfo"_qs));
    struct stat status;
    QCOMPARE(::lstat(native(trash.filePath()).constData(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    if (place != Place::Exfat) {  // which keeps no modes
        QCOMPARE(status.st_mode & 0777, 0700u);
    }
}

enum class Command { Delete, CopyReplacing, MoveReplacing, MoveAcross };

enum class InTheWay { NothingInTheWay, NameHeldInFiles, FileGone, Folder };

void TrashTest::deleteGivesUpThePlacesItReservedAhead_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<InTheWay>("inTheWay");
    QTest::addColumn<int>("cause");  // the errno the Delete stops with, 0 for none
    QTest::newRow("all of them, home") << Place::Home << InTheWay::NothingInTheWay << 0;
    QTest::newRow("a name held in files/, home") << Place::Home << InTheWay::NameHeldInFiles << 0;
    QTest::newRow("a name held in files/, exfat") << Place::Exfat << InTheWay::NameHeldInFiles << 0;
    QTest::newRow("a file gone, home") << Place::Home << InTheWay::FileGone << ENOENT;
    QTest::newRow("a file gone, exfat") << Place::Exfat << InTheWay::FileGone << ENOENT;
    QTest::newRow("a folder, home") << Place::Home << InTheWay::Folder << EISDIR;
}

// A Delete of many files writes descriptions ahead of the files it moves in. Whatever stands in
// the way at one file, the trash ends with a description for each file it took and no other, a
// file of files/ without its description keeps its name, and the files from the one in the way
// on stay where they were.
void TrashTest::deleteGivesUpThePlacesItReservedAhead()
{
    QFETCH(Place, place);
    QFETCH(InTheWay, inTheWay);
    QFETCH(int, cause);
    VOLUME_OR_SKIP(place);
    constexpr int kFiles = 300;
    constexpr int kInTheWay = 150;
    QStringList names;
    for (int i = 0; i < kFiles; ++i) {
        names << u"file%1.txt"_qs.arg(i, 3, 10, QChar(u'0'));
        volume->write(u"src/"_qs + names.back(), names.back().toUtf8(), 0644, 1600000000);
    }
    const QString held = names[kInTheWay];
    switch (inTheWay) {
        case InTheWay::NothingInTheWay:
            break;
        case InTheWay::NameHeldInFiles:
            // Made once a file went in: the trash is made by the first.
            volume->write(u"src/first"_qs, "first", 0644, 1600000000);
            volume->remove({u"first"_qs});
            QVERIFY(QDir(volume->trash() + u"/info"_qs).remove(u"first.trashinfo"_qs));
            QVERIFY(QFile::rename(volume->trash() + u"/files/first"_qs,
                                  volume->trash() + u"/files/"_qs + held));
            break;
        case InTheWay::FileGone:
            QVERIFY(QFile::remove(volume->path(u"src/"_qs + held)));
            break;
        case InTheWay::Folder:
            QVERIFY(QFile::remove(volume->path(u"src/"_qs + held)));
            QVERIFY(QDir().mkpath(volume->path(u"src/"_qs + held)));
            break;
    }
    std::optional<RuntimeError> failure;
    try {
        volume->remove(names);
    } catch (const RuntimeError& error) {
        failure = error;
    }
    QCOMPARE(failure ? failure->errnoValue() : 0, cause);
    const int trashed = cause != 0 ? kInTheWay : kFiles;
    if (failure) {
        QVERIFY2(failure->description().contains(u"C:\\src\\"_qs + held), failure->what());
    }
    const QDir files(volume->trash() + u"/files"_qs);
    QStringList described;
    for (const QString& info : QDir(volume->trash() + u"/info"_qs).entryList(QDir::Files)) {
        QVERIFY2(info.endsWith(u".trashinfo"_qs), qPrintable(info));
        described << info.chopped(10);
        QVERIFY2(files.exists(described.back()), qPrintable(info));
    }
    QCOMPARE(described.size(), trashed);
    const QStringList lying = files.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    if (inTheWay == InTheWay::NameHeldInFiles) {
        QCOMPARE(lying.size(), kFiles + 1);
        QCOMPARE(readRaw(native(files.filePath(held))), QByteArray("first"));
        QVERIFY(!described.contains(held));
        QCOMPARE(readRaw(native(files.filePath(u"file150.2.txt"_qs))), held.toUtf8());
    } else {
        QCOMPARE(lying.size(), trashed);
    }
    const QStringList left =
        QDir(volume->path(u"src"_qs)).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(left,
             cause == 0 ? QStringList() : names.mid(cause == ENOENT ? kInTheWay + 1 : kInTheWay));
}

void TrashTest::takeBackRestoresEachCommand_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<Place>("place");
    QTest::newRow("delete, home") << Command::Delete << Place::Home;
    QTest::newRow("delete, exfat") << Command::Delete << Place::Exfat;
    QTest::newRow("copy replacing, home") << Command::CopyReplacing << Place::Home;
    QTest::newRow("copy replacing, exfat") << Command::CopyReplacing << Place::Exfat;
    QTest::newRow("move by rename replacing, ext4") << Command::MoveReplacing << Place::Ext4;
    QTest::newRow("move by rename replacing, exfat") << Command::MoveReplacing << Place::Exfat;
    QTest::newRow("move across volumes, home") << Command::MoveAcross << Place::Home;
    QTest::newRow("move across volumes, exfat") << Command::MoveAcross << Place::Exfat;
}

// Ctrl+Z after each command brings both folders back byte for byte, with modes and times, and
// takes back out of the trash what the command put there.
void TrashTest::takeBackRestoresEachCommand()
{
    QFETCH(Command, command);
    QFETCH(Place, place);
    VOLUME_OR_SKIP(place);
    QString why;
    if (command == Command::MoveAcross && !volume->addOtherVolume(&why)) {
        QSKIP(qPrintable(why));
    }
    const QStringList names{u"a.txt"_qs, u"b.bin"_qs, u"c"_qs};
    for (int i = 0; i < names.size(); ++i) {
        volume->write(u"src/"_qs + names[i], pattern(5000 * (i + 1), char('a' + i)), 0600 + i,
                      1600000000 + i);
    }
    // A namesake in the target for the sort to replace.
    volume->write(u"out/b.bin"_qs, "older b", 0644, 1500000000);
    const QString otherOut =
        command == Command::MoveAcross ? volume->otherPath(u"out"_qs) : QString();
    if (!otherOut.isEmpty()) {
        QFile older(otherOut + u"/b.bin"_qs);
        QVERIFY(older.open(QIODevice::WriteOnly) && older.write("older b") == 7);
    }
    const FolderSnapshot sources = stateOf(volume->path(u"src"_qs));
    const QString out = otherOut.isEmpty() ? volume->path(u"out"_qs) : otherOut;
    const FolderSnapshot targets = stateOf(out);

    std::shared_ptr<const UndoLog> log;
    switch (command) {
        case Command::Delete:
            log = volume->remove(names);
            break;
        case Command::CopyReplacing:
            log = volume->sort(names, SortMode::Copy);
            break;
        case Command::MoveReplacing:
            log = volume->sort(names, SortMode::Move);
            break;
        case Command::MoveAcross:
            log = volume->sort(names, SortMode::Move, u"D:\\out"_qs);
            break;
    }
    QVERIFY(stateOf(volume->path(u"src"_qs)) != sources || stateOf(out) != targets);
    TakeBackRun takeBack(log);
    takeBack.run();
    QCOMPARE(takeBack.refused(), std::vector<QString>{});
    QCOMPARE(stateOf(volume->path(u"src"_qs)), sources);
    QCOMPARE(stateOf(out), targets);
    QCOMPARE(
        QDir(volume->trash() + u"/files"_qs).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList());
    QCOMPARE(QDir(volume->trash() + u"/info"_qs).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
}

enum class Meanwhile { CopyEdited, NameTaken };

void TrashTest::takeBackLeavesWhatChangedSince_data()
{
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::newRow("a replacing copy edited since") << Meanwhile::CopyEdited;
    QTest::newRow("a deleted file's name taken since") << Meanwhile::NameTaken;
}

// What changed since the command stays as it is and is named; the rest is taken back.
void TrashTest::takeBackLeavesWhatChangedSince()
{
    QFETCH(Meanwhile, meanwhile);
    VOLUME_OR_SKIP(Place::Home);
    volume->write(u"src/kept.txt"_qs, "kept", 0644, 1600000000);
    volume->write(u"src/other.txt"_qs, "other", 0644, 1600000000);
    volume->write(u"out/kept.txt"_qs, "older kept", 0644, 1500000000);
    const QStringList names{u"kept.txt"_qs, u"other.txt"_qs};
    const FolderSnapshot sources = stateOf(volume->path(u"src"_qs));
    std::shared_ptr<const UndoLog> log;
    QString changed;
    if (meanwhile == Meanwhile::CopyEdited) {
        log = volume->sort(names, SortMode::Copy);
        changed = volume->path(u"out/kept.txt"_qs);
    } else {
        log = volume->remove(names);
        changed = volume->path(u"src/kept.txt"_qs);
    }
    QFile edit(changed);
    QVERIFY(edit.open(QIODevice::WriteOnly) && edit.write("edited") == 6);
    edit.close();

    TakeBackRun takeBack(log);
    takeBack.run();
    QCOMPARE(takeBack.refused().size(), 1u);
    QCOMPARE(takeBack.refused().front(), meanwhile == Meanwhile::CopyEdited
                                             ? u"C:\\out\\kept.txt"_qs
                                             : u"C:\\src\\kept.txt"_qs);
    QFile now(changed);
    QVERIFY(now.open(QIODevice::ReadOnly));
    QCOMPARE(now.readAll(), QByteArray("edited"));
    if (meanwhile == Meanwhile::CopyEdited) {
        QCOMPARE(stateOf(volume->path(u"out"_qs)).keys(), QStringList{u"kept.txt"_qs});
        QCOMPARE(stateOf(volume->path(u"src"_qs)), sources);
    } else {
        QCOMPARE(stateOf(volume->path(u"src"_qs)).value(u"other.txt"_qs),
                 sources.value(u"other.txt"_qs));
    }
    // What the edited file would have taken the place of is still in the trash.
    const QString listed = trashList();
    const QString inTrash = QFileInfo(changed).absoluteFilePath();
    if (!QStandardPaths::findExecutable(u"trash-list"_qs).isEmpty()) {
        QVERIFY2(listed.contains(inTrash), qPrintable(listed));
    }
}

namespace {

// Each name of a host folder with its contents, as the kernel has them.
QMap<QByteArray, QByteArray> rawState(const QString& folder)
{
    QMap<QByteArray, QByteArray> state;
    for (const QByteArray& name : rawEntries(folder)) {
        state.insert(name, readRaw(native(folder) + '/' + name));
    }
    return state;
}

// Rid of files whose names QDir cannot spell, and so cannot remove with their temporary folder.
void removeRawEntries(const QStringList& folders)
{
    for (const QString& folder : folders) {
        for (const QByteArray& name : rawEntries(folder)) {
            ::unlink((native(folder) + '/' + name).constData());
        }
    }
}

}  // namespace

void TrashTest::takeBackFindsEachNameByItsBytes_data()
{
    QTest::addColumn<Command>("command");
    QTest::newRow("delete") << Command::Delete;
    QTest::newRow("move by rename replacing") << Command::MoveReplacing;
    QTest::newRow("move across volumes") << Command::MoveAcross;
}

// Names no Windows-form path spells as they are (bytes that are not UTF-8, a "\"), the longest
// a name can be, and enough long names to fill more than one piece of the record: each comes
// back under its own bytes, with what it replaced.
void TrashTest::takeBackFindsEachNameByItsBytes()
{
    QFETCH(Command, command);
    VOLUME_OR_SKIP(Place::Home);
    QString why;
    if (command == Command::MoveAcross && !volume->addOtherVolume(&why)) {
        QSKIP(qPrintable(why));
    }
    QList<QByteArray> rawNames{"caf\xe9.txt", "a\\b", QString(127, u'\u044f').toUtf8() + "x"};
    for (int i = 0; i < 300; ++i) {
        rawNames << QByteArray::number(i).rightJustified(250, '.');
    }
    const QString out =
        command == Command::MoveAcross ? volume->otherPath(u"out"_qs) : volume->path(u"out"_qs);
    const auto removeAll = qScopeGuard([&] {
        removeRawEntries({volume->path(u"src"_qs), out, volume->trash() + u"/files"_qs,
                          volume->trash() + u"/info"_qs});
    });
    QStringList names;
    for (const QByteArray& name : rawNames) {
        QVERIFY(writeRaw(native(volume->path(u"src/"_qs)) + name, "new " + name));
        if (command == Command::MoveReplacing) {
            QVERIFY(writeRaw(native(out) + '/' + name, "old " + name));
        }
        names << nameFromBytes(name);
    }
    const QMap<QByteArray, QByteArray> sources = rawState(volume->path(u"src"_qs));
    const QMap<QByteArray, QByteArray> targets = rawState(out);

    const std::shared_ptr<const UndoLog> log =
        command == Command::Delete       ? volume->remove(names)
        : command == Command::MoveAcross ? volume->sort(names, SortMode::Move, u"D:\\out"_qs)
                                         : volume->sort(names, SortMode::Move);
    QCOMPARE(log->steps().size(), std::size_t(rawNames.size()));
    QVERIFY(rawState(volume->path(u"src"_qs)).isEmpty());
    TakeBackRun takeBack(log);
    takeBack.run();
    QCOMPARE(takeBack.refused(), std::vector<QString>{});
    QCOMPARE(rawState(volume->path(u"src"_qs)), sources);
    QCOMPARE(rawState(out), targets);
    if (QDir(volume->trash()).exists()) {
        QCOMPARE(rawEntries(volume->trash() + u"/files"_qs), QList<QByteArray>{});
    }
}

namespace {

constexpr int kKilledFiles = 150;
constexpr int kKills = 6;
const char* const kChildVariable = "TST_TRASH_KILLED_CHILD";

QString killedName(int i)
{
    return u"file %1.dat"_qs.arg(i, 3, 10, QChar(u'0'));
}

QByteArray killedBytes(int i, bool older)
{
    return pattern(64 * 1024 + i, char(older ? 200 + i : i));
}

// Where the killed child works: its data home (and so its trash), C: with src/ and out/ on the
// home volume, and D: with out/ in memory, another file system.
struct KilledFolders {
    QString home;
    QString memory;
    QString c() const { return home + u"/c"_qs; }
    QString d() const { return memory + u"/d"_qs; }
};

}  // namespace

void TrashTest::killedMidwayLosesNothing_data()
{
    QTest::addColumn<bool>("across");
    QTest::addColumn<bool>("killSort");
    QTest::newRow("take-back of a move across file systems") << true << false;
    QTest::newRow("take-back of a move replacing within one") << false << false;
    QTest::newRow("a copy replacing its targets") << false << true;
}

// The child sorts and takes the sort back, saying when each starts, and the parent kills it at a
// random instant of the take-back, or of a replacing sort. Whenever it dies, every file is whole
// under its source name or its target name, and every file the sort replaced under the target
// name or in the trash; a replacing copy leaves the target's name never empty.
void TrashTest::killedMidwayLosesNothing()
{
    QFETCH(bool, across);
    QFETCH(bool, killSort);
    if (const QByteArray child = qgetenv(kChildVariable); !child.isEmpty()) {
        const QStringList folders = QString::fromUtf8(child).split(u'\n');
        const KilledFolders where{folders.at(0), folders.at(1)};
        DataHome ownTrash(where.home + u"/data"_qs);
        TrashedVolume volume;
        volume.drives.addDrive(u'C', native(where.c()), u"/"_qs);
        volume.drives.addDrive(u'D', native(where.d()), u"SHM"_qs);
        QStringList names;
        for (int i = 0; i < kKilledFiles; ++i) {
            names << killedName(i);
        }
        std::fputs("started\n", stdout);
        std::fflush(stdout);
        if (killSort) {
            volume.sort(names, SortMode::Copy);
            std::_Exit(0);
        }
        const std::shared_ptr<const UndoLog> log =
            volume.sort(names, SortMode::Move, across ? u"D:\\out"_qs : u"C:\\out"_qs);
        std::fputs("started\n", stdout);
        std::fflush(stdout);
        TakeBackRun(log).run();
        std::_Exit(0);
    }
    VOLUME_OR_SKIP(Place::Home);
    QTemporaryDir memory(u"/dev/shm/tst_trash-XXXXXX"_qs);
    QVERIFY(memory.isValid());
    for (int round = 0; round < kKills; ++round) {
        const KilledFolders where{volume->path(u"round %1"_qs.arg(round)),
                                  memory.filePath(u"round %1"_qs.arg(round))};
        const QString out = (across ? where.d() : where.c()) + u"/out"_qs;
        QVERIFY(QDir().mkpath(where.c() + u"/src"_qs) && QDir().mkpath(out));
        for (int i = 0; i < kKilledFiles; ++i) {
            QFile source(where.c() + u"/src/"_qs + killedName(i));
            QVERIFY(source.open(QIODevice::WriteOnly) && source.write(killedBytes(i, false)) > 0);
            if (!across) {
                QFile older(out + u'/' + killedName(i));
                QVERIFY(older.open(QIODevice::WriteOnly) && older.write(killedBytes(i, true)) > 0);
            }
        }

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildVariable), where.home + u'\n' + where.memory);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"killedMidwayLosesNothing:"_qs + QString::fromUtf8(QTest::currentDataTag())});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        // Started twice before a take-back: once for the sort, once for the take-back.
        const int starts = killSort ? 1 : 2;
        while (said.count("started") < starts && child.waitForReadyRead(60000)) {
            said += child.readAllStandardOutput();
        }
        QVERIFY2(said.count("started") == starts, said.constData());
        // Renames back take a few milliseconds in all; copies back some tens, and the flush
        // before their copies are deleted a few more.
        ::usleep(QRandomGenerator::global()->bounded(across || killSort ? 30000u : 4000u));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(60000));

        const FolderSnapshot sources = stateOf(where.c() + u"/src"_qs);
        const FolderSnapshot targets = stateOf(out);
        QList<QByteArray> trashed;
        const QString trashFiles = where.home + u"/data/Trash/files"_qs;
        for (const FileState& file : stateOf(trashFiles)) {
            trashed << file.bytes;
        }
        for (int i = 0; i < kKilledFiles; ++i) {
            const QString name = killedName(i);
            const QByteArray moved = killedBytes(i, false);
            QVERIFY2(sources.value(name).bytes == moved || targets.value(name).bytes == moved,
                     qPrintable(name));
            QVERIFY(!sources.contains(name) || sources.value(name).bytes == moved);
            QVERIFY(!killSort || sources.contains(name));
            if (!across) {
                const QByteArray older = killedBytes(i, true);
                QVERIFY2(targets.value(name).bytes == older || trashed.contains(older),
                         qPrintable(name));
                QVERIFY2(!killSort || targets.value(name).bytes == moved ||
                             targets.value(name).bytes == older,
                         qPrintable(name));
            }
        }
    }
}

namespace {

enum class Unusable { Link, File, OthersFolder, ReadOnlyFiles, Full };

// Writes to path until the volume has no room left: again after each flush, as the file system
// gives back what it held for data in flight once the data is on the disk.
bool fillVolume(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const auto closed = qScopeGuard([fd] { ::close(fd); });
    const QByteArray block(4096, 'f');
    for (bool wrote = true; wrote;) {
        wrote = false;
        for (qsizetype size = block.size(); size > 0; size /= 2) {
            while (::write(fd, block.constData(), size_t(size)) == size) {
                wrote = true;
            }
        }
        if (::fsync(fd) != 0 && errno != ENOSPC) {
            return false;
        }
    }
    return true;
}

}  // namespace

Q_DECLARE_METATYPE(Unusable)

void TrashTest::aTrashThatCannotTakeTheFileStopsTheCommand_data()
{
    QTest::addColumn<Unusable>("unusable");
    QTest::addColumn<Command>("command");
    QTest::addColumn<int>("cause");  // the failed call's errno, 0 for a refusal of our own
    const struct {
        const char* name;
        Unusable unusable;
        int cause;
    } unusables[] = {
        {"a link in the trash's place", Unusable::Link, ENOTDIR},
        {"a file in the trash's place", Unusable::File, ENOTDIR},
        {"another user's folder in the trash's place", Unusable::OthersFolder, 0},
        {"files/ read-only", Unusable::ReadOnlyFiles, EPERM},
        {"a full volume", Unusable::Full, ENOSPC},
    };
    const struct {
        const char* name;
        Command command;
    } commands[] = {
        {"delete", Command::Delete},
        {"copy replacing", Command::CopyReplacing},
        {"move by rename replacing", Command::MoveReplacing},
    };
    for (const auto& unusable : unusables) {
        for (const auto& command : commands) {
            QTest::addRow("%s, %s", unusable.name, command.name)
                << unusable.unusable << command.command << unusable.cause;
        }
    }
}

// A volume that should have a trash and whose trash cannot take the file: the command stops at
// that file, with the cause, and leaves it where it was, never deleting or replacing it for good.
void TrashTest::aTrashThatCannotTakeTheFileStopsTheCommand()
{
    QFETCH(Unusable, unusable);
    QFETCH(Command, command);
    QFETCH(int, cause);
    VOLUME_OR_SKIP(Place::Ext4);
    const QByteArray trash = native(volume->trash());
    const QByteArray elsewhere = native(volume->path(u"elsewhere"_qs));
    QCOMPARE(::mkdir(elsewhere.constData(), 0777), 0);
    switch (unusable) {
        case Unusable::Link:
            QCOMPARE(::symlink(elsewhere.constData(), trash.constData()), 0);
            break;
        case Unusable::File:
            QVERIFY(writeRaw(trash, "a file"));
            break;
        case Unusable::OthersFolder:
            QCOMPARE(::mkdir(trash.constData(), 0700), 0);
            QCOMPARE(::chown(trash.constData(), 12345, 12345), 0);
            break;
        case Unusable::ReadOnlyFiles:
        case Unusable::Full:
            // A trash that took a file already.
            volume->write(u"src/first"_qs, "first", 0644, 1600000000);
            volume->remove({u"first"_qs});
            QVERIFY(QFileInfo::exists(volume->trash() + u"/files/first"_qs));
            break;
    }
    // Immutable: read-only for root as well.
    if (unusable == Unusable::ReadOnlyFiles &&
        QProcess::execute(u"chattr"_qs, {u"+i"_qs, volume->trash() + u"/files"_qs}) != 0) {
        QSKIP("chattr cannot make the trash's files/ read-only here");
    }
    const auto writable = qScopeGuard([&] {
        if (unusable == Unusable::ReadOnlyFiles) {
            QProcess::execute(u"chattr"_qs, {u"-i"_qs, volume->trash() + u"/files"_qs});
        }
    });
    volume->write(u"src/a.jpg"_qs, "new a", 0600, 1700000000);
    volume->write(u"out/a.jpg"_qs, "old a", 0644, 1600000000);
    if (unusable == Unusable::Full) {
        QVERIFY(fillVolume(elsewhere + "/filler"));
    }
    const FolderSnapshot sources = stateOf(volume->path(u"src"_qs));
    const FolderSnapshot targets = stateOf(volume->path(u"out"_qs));

    std::optional<RuntimeError> failure;
    if (command == Command::Delete) {
        try {
            volume->remove({u"a.jpg"_qs});
        } catch (const RuntimeError& error) {
            failure = error;
        }
    } else {
        SortRun run(volume->drives, volume->plan({u"a.jpg"_qs}, command == Command::MoveReplacing
                                                                    ? SortMode::Move
                                                                    : SortMode::Copy));
        QVERIFY(!run.run());
        failure = run.failure();
    }
    QVERIFY(failure);
    QVERIFY2(failure->errnoValue() == cause, failure->what());
    QVERIFY2(failure->description().contains(command == Command::Delete ? u"C:\\src\\a.jpg"_qs
                                                                        : u"C:\\out\\a.jpg"_qs),
             failure->what());
    // Named by where it lies on the volume; a replacing copy onto a full volume or through a
    // read-only files/ fails at its own write or link first, which names the target alone.
    if (command != Command::CopyReplacing ||
        (unusable != Unusable::Full && unusable != Unusable::ReadOnlyFiles)) {
        QVERIFY2(failure->description().contains(u"(корзина .Trash-%1"_qs.arg(::geteuid())),
                 failure->what());
    }
    QCOMPARE(stateOf(volume->path(u"src"_qs)), sources);
    QCOMPARE(stateOf(volume->path(u"out"_qs)), targets);
    if (unusable != Unusable::Full) {
        QCOMPARE(rawEntries(volume->path(u"elsewhere"_qs)), QList<QByteArray>{});
    }
}

void TrashTest::aNameThatIsNotUtf8KeepsItsBytesInTheDescription_data()
{
    QTest::addColumn<Place>("place");
    QTest::newRow("home") << Place::Home;
    QTest::newRow("ext4") << Place::Ext4;
}

// A cp1251 name from an old archive: the description's Path, percent-decoded byte by byte as the
// trash standard has it, is the file's path exactly, so that a trash client restores it under
// its own name. (Debian 12's clients cannot be the judges here: trash-cli 0.17 decodes the Path
// as UTF-8, replacing what is not, and gio 2.74's --restore names the file by the escaped form
// it shows, "\xcf...".)
void TrashTest::aNameThatIsNotUtf8KeepsItsBytesInTheDescription()
{
    QFETCH(Place, place);
    VOLUME_OR_SKIP(place);
    const QByteArray name = "\xcf\xf0\xe8\xe2\xe5\xf2 100%.txt";  // "Привет 100%.txt" in cp1251
    const QByteArray source = native(volume->path(u"src/"_qs)) + name;
    const auto removeAll = qScopeGuard([&] {
        removeRawEntries({volume->path(u"src"_qs), volume->trash() + u"/files"_qs,
                          volume->trash() + u"/info"_qs});
    });
    QVERIFY(writeRaw(source, "cp1251"));
    volume->remove({nameFromBytes(name)});
    QCOMPARE(readRaw(native(volume->trash() + u"/files/"_qs) + name), QByteArray("cp1251"));

    const QByteArray description =
        readRaw(native(volume->trash() + u"/info/"_qs) + name + ".trashinfo");
    const qsizetype start = description.indexOf("\nPath=") + 6;
    QVERIFY2(start > 5, description.constData());
    const QByteArray path = description.mid(start, description.indexOf('\n', start) - start);
    for (const char byte : path) {
        QVERIFY2(byte > ' ' && byte < 0x7f, path.constData());
    }
    const QByteArray whole =
        native(QFileInfo(volume->path(u"src"_qs)).canonicalFilePath()) + '/' + name;
    QCOMPARE(QByteArray::fromPercentEncoding(path), place == Place::Home ? whole : "src/" + name);
}

namespace {

// What lies at the volume's top before the first Delete.
enum class AtTop {
    RootsStickyTrash,
    OthersStickyTrash,
    RootsPlainTrash,
    LinkToRootsTrash,
    OwnOpenTrash
};

}  // namespace

Q_DECLARE_METATYPE(AtTop)

void TrashTest::whichTrashOfTheVolumeTakesTheFile_data()
{
    QTest::addColumn<AtTop>("atTop");
    QTest::addColumn<QString>("trash");  // below the top, with the user's id for %1
    QTest::newRow("the administrator's .Trash: root's, sticky")
        << AtTop::RootsStickyTrash << u".Trash/%1"_qs;
    QTest::newRow("a sticky .Trash of another user's")
        << AtTop::OthersStickyTrash << u".Trash-%1"_qs;
    QTest::newRow("root's .Trash without the sticky bit")
        << AtTop::RootsPlainTrash << u".Trash-%1"_qs;
    QTest::newRow("a link to root's sticky folder") << AtTop::LinkToRootsTrash << u".Trash-%1"_qs;
    QTest::newRow("the user's own .Trash-$uid, open to others, made private")
        << AtTop::OwnOpenTrash << u".Trash-%1"_qs;
}

// $topdir/.Trash/$uid only where an administrator made .Trash for it, as the trash standard
// means: root's, sticky, and no link; otherwise $topdir/.Trash-$uid, private to the user.
void TrashTest::whichTrashOfTheVolumeTakesTheFile()
{
    QFETCH(AtTop, atTop);
    QFETCH(QString, trash);
    VOLUME_OR_SKIP(Place::Ext4);
    const QByteArray top = native(volume->path(QString()));
    const QByteArray shared = top + ".Trash";
    const QByteArray sticky = top + "sticky";
    const QByteArray own = native(volume->trash());
    switch (atTop) {
        case AtTop::RootsStickyTrash:
        case AtTop::OthersStickyTrash:
        case AtTop::RootsPlainTrash:
            QCOMPARE(::mkdir(shared.constData(), 0777), 0);
            QCOMPARE(::chmod(shared.constData(), atTop == AtTop::RootsPlainTrash ? 0777 : 01777),
                     0);
            if (atTop == AtTop::OthersStickyTrash) {
                QCOMPARE(::chown(shared.constData(), 12345, 12345), 0);
            }
            break;
        case AtTop::LinkToRootsTrash:
            QCOMPARE(::mkdir(sticky.constData(), 01777), 0);
            QCOMPARE(::chmod(sticky.constData(), 01777), 0);
            QCOMPARE(::symlink(sticky.constData(), shared.constData()), 0);
            break;
        case AtTop::OwnOpenTrash:
            QCOMPARE(::mkdir(own.constData(), 0755), 0);
            QCOMPARE(::chmod(own.constData(), 0755), 0);
            break;
    }
    volume->write(u"src/a.jpg"_qs, "a", 0644, 1600000000);
    volume->remove({u"a.jpg"_qs});

    const QString taken = volume->path(trash.arg(::geteuid()));
    QCOMPARE(readRaw(native(taken + u"/files/a.jpg"_qs)), QByteArray("a"));
    QVERIFY(QFileInfo::exists(taken + u"/info/a.jpg.trashinfo"_qs));
    struct stat status;
    QCOMPARE(::lstat(native(taken).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, 0700u);
    if (atTop != AtTop::RootsStickyTrash) {
        QVERIFY(!QFileInfo::exists(volume->path(u".Trash/%1"_qs.arg(::geteuid()))));
        QVERIFY(!QFileInfo::exists(volume->path(u"sticky/%1"_qs.arg(::geteuid()))));
    }
}

// Tens of thousands of files moved from home onto an ext4 volume all come back, byte for byte,
// with descriptors for a thousand: the take-back keeps none open a file.
void TrashTest::takeBackOfAMoveAcrossVolumesNeedsNoDescriptorAFile()
{
    VOLUME_OR_SKIP(Place::Home);
    QString why;
    if (!volume->addOtherVolume(&why, 256)) {
        QSKIP(qPrintable(why));
    }
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(1024, before.rlim_cur);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const auto restoreLimit = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &before); });
    constexpr int kFiles = 50'000;
    QStringList names;
    for (int i = 0; i < kFiles; ++i) {
        names << u"IMG_%1.JPG"_qs.arg(i, 5, 10, QChar(u'0'));
        QVERIFY(writeRaw(native(volume->path(u"src/"_qs + names.back())),
                         "photo " + QByteArray::number(i)));
    }
    const FolderSnapshot sources = stateOf(volume->path(u"src/"_qs));
    const std::shared_ptr<const UndoLog> log = volume->sort(names, SortMode::Move, u"D:\\out"_qs);
    QCOMPARE(QDir(volume->otherPath(u"out"_qs)).entryList(QDir::Files).size(), kFiles);

    TakeBackRun takeBack(log);
    const bool wentThrough = takeBack.run();
    QCOMPARE(takeBack.failure() ? takeBack.failure()->description() : QString(), QString());
    QVERIFY(wentThrough);
    QCOMPARE(takeBack.refused().size(), std::size_t{0});
    QCOMPARE(stateOf(volume->path(u"src"_qs)), sources);
    QCOMPARE(QDir(volume->otherPath(u"out"_qs)).entryList(QDir::Files), QStringList());
}

// Out of descriptors, the take-back stops with that failure, not with the files taken for ones
// the user changed; the files it did not reach stay where the move put them.
void TrashTest::aLimitOfTheProgramsOwnStopsTheTakeBackAsAFailure()
{
    VOLUME_OR_SKIP(Place::Home);
    QString why;
    if (!volume->addOtherVolume(&why)) {
        QSKIP(qPrintable(why));
    }
    const QStringList names{u"a.jpg"_qs, u"b.jpg"_qs};
    for (const QString& name : names) {
        volume->write(u"src/"_qs + name, name.toUtf8(), 0644, 1600000000);
    }
    const std::shared_ptr<const UndoLog> log = volume->sort(names, SortMode::Move, u"D:\\out"_qs);
    const FolderSnapshot moved = stateOf(volume->otherPath(u"out"_qs));
    QCOMPARE(moved.size(), names.size());

    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // Room for the two folders and the source of one copy, not for the copy.
    rlimit low = before;
    low.rlim_cur = static_cast<rlim_t>(QDir(u"/proc/self/fd"_qs).entryList(QDir::Files).size() + 2);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const auto restoreLimit = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &before); });
    TakeBackRun takeBack(log);
    QVERIFY(!takeBack.run());
    ::setrlimit(RLIMIT_NOFILE, &before);
    QVERIFY(takeBack.failure());
    QCOMPARE(takeBack.failure()->errnoValue(), EMFILE);
    QCOMPARE(takeBack.refused(), std::vector<QString>{});
    QCOMPARE(stateOf(volume->otherPath(u"out"_qs)), moved);
    QCOMPARE(stateOf(volume->path(u"src"_qs)), FolderSnapshot{});
}

QTEST_GUILESS_MAIN(TrashTest)
#include "tst_trash.moc"
