// The Sort onto and from the media people sort with: an exFAT stick through its FUSE driver, and a
// folder of a server mounted with sshfs. Each breaks a check a copy relies on elsewhere (names
// that differ only in case, leases that no server write breaks); nothing may be lost there. A
// stick is listed by its label where udev has not linked it by one.
#include "after_copy_piece.h"
#include "form_fixture.h"
#include "gvfs_smb_share.h"
#include "raw_files.h"
#include "real_media.h"

#include "runtime/files/copy/undo_log.h"
#include "runtime/files/drives/device_labels.h"
#include "runtime/files/folders/folder_reader.h"
#include "runtime/files/sort/sort_run.h"
#include "runtime/files/sort/take_back_run.h"
#include "runtime/forms/drive_list_box.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>

#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace {

const QString kSortFailed = u"Ошибка при сортировке!"_qs;

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

enum class Target { ExfatStick, ShareOnExfat, CaseKeepingDisk };
enum class Medium { Sshfs, SambaThroughGvfs, NtfsStick, ExfatStick };
enum class Moment { DuringItsCopy, BeforeItsDelete };

// The server rewrites a file in place, same size, and puts its modification time back: the
// client's kernel sees none of it, and the times tell nothing.
bool rewriteOnServer(const QString& path, const QByteArray& contents)
{
    struct stat before {};
    if (stat(native(path).constData(), &before) != 0) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.write(contents) != contents.size()) {
        return false;
    }
    file.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    return utimensat(AT_FDCWD, native(path).constData(), times, 0) == 0;
}

// One of the media, mounted in a folder of its own: its root is empty where it cannot be had.
struct MountedMedium {
    QTemporaryDir folder;  // goes after the mounts in it
    std::unique_ptr<real_media::SshfsShare> share;
    std::unique_ptr<real_media::GvfsSmbShare> samba;
    std::unique_ptr<real_media::LoopImage> stick;
    QString root;
};

void mountMedium(MountedMedium& mounted, Medium medium, QString* failure)
{
    const QString folder = mounted.folder.path();
    switch (medium) {
        case Medium::Sshfs:
            mounted.share = real_media::SshfsShare::start(folder, failure);
            mounted.root = mounted.share ? mounted.share->mountPoint() : QString();
            break;
        case Medium::SambaThroughGvfs:
            mounted.samba = real_media::GvfsSmbShare::start(folder, failure);
            mounted.root = mounted.samba ? mounted.samba->mountPoint() : QString();
            break;
        case Medium::NtfsStick:
        case Medium::ExfatStick:
            mounted.stick = real_media::LoopImage::make(medium == Medium::NtfsStick
                                                            ? real_media::LoopImage::Kind::Ntfs
                                                            : real_media::LoopImage::Kind::Exfat,
                                                        folder, 64, u"STICK"_qs, {}, failure);
            mounted.root = mounted.stick ? mounted.stick->mountPoint() : QString();
            break;
    }
}

// The medium of the test's row mounted as mounted, or the test skipped with the reason: QSKIP
// must return from the test itself.
#define MEDIUM_OR_SKIP(mounted)                      \
    QFETCH(Medium, medium);                          \
    MountedMedium mounted;                           \
    QString mounted##Failure;                        \
    mountMedium(mounted, medium, &mounted##Failure); \
    if (mounted.root.isEmpty()) {                    \
        QSKIP(qPrintable(mounted##Failure));         \
    }

// Copies the names from the folder Src of local to the folder Out of root as the Sort copies
// them, recorded for Ctrl+Z in the log if one is given.
bool sortCopy(const QString& local, const QString& root, const QStringList& names,
              runtime::UndoLog* log)
{
    runtime::DriveTable drives;
    drives.addDrive(u'C', native(local), u"/"_qs);
    drives.addDrive(u'D', native(root), u"SHARE"_qs);
    const auto listed = [&](const QString& folder) {
        return runtime::ListedFolder{folder, runtime::folderIdentity(drives.toHost(folder).native)
                                                 .value_or(runtime::FolderIdentity{})};
    };
    std::vector<runtime::ListedFile> files;
    for (const QString& name : names) {
        files.push_back({name, true});
    }
    runtime::SortRun run(drives, runtime::planSort(listed(u"C:\\Src"_qs), listed(u"D:\\Out"_qs),
                                                   files, runtime::SortMode::Copy));
    run.watch({nullptr, nullptr, log});
    return run.run();
}

// The media a copy's data goes to through FUSE, each in its own way.
void addFuseMedia()
{
    QTest::addColumn<Medium>("medium");
    // A rename there leaves a file's status as it was: no change time of its own.
    QTest::newRow("sshfs") << Medium::Sshfs;
    // There a copy's times are set through a descriptor opened once the one that wrote it was
    // closed (which gives it the server's time).
    QTest::newRow("Samba through GVFS") << Medium::SambaThroughGvfs;
    // A rename moves the change time.
    QTest::newRow("NTFS stick") << Medium::NtfsStick;
    QTest::newRow("exFAT stick") << Medium::ExfatStick;
}

}  // namespace

Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(real_media::LoopImage::Kind)
Q_DECLARE_METATYPE(Moment)
Q_DECLARE_METATYPE(Medium)

class SticksAndSharesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void namesDifferingInCaseNeverReplaceEachOther_data();
    void namesDifferingInCaseNeverReplaceEachOther();
    void moveFromAShareKeepsASourceTheServerChanged_data();
    void moveFromAShareKeepsASourceTheServerChanged();
    void moveOntoAShareThatRenumbersOnRename_data();
    void moveOntoAShareThatRenumbersOnRename();
    void takeBackRemovesTheCopiesAsTheSortLeftThem_data();
    void takeBackRemovesTheCopiesAsTheSortLeftThem();
    void largeCopiesAreWholeByteForByte_data();
    void largeCopiesAreWholeByteForByte();
    void sourceCutShortDuringItsCopyIsNeverNamed_data();
    void sourceCutShortDuringItsCopyIsNeverNamed();
    void stickIsListedByTheLabelOnIt_data();
    void stickIsListedByTheLabelOnIt();
    void stickThatNeverAnswersIsNotWaitedFor();
};

void SticksAndSharesTest::namesDifferingInCaseNeverReplaceEachOther_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<bool>("move");
    QTest::newRow("copy onto an exFAT stick") << Target::ExfatStick << false;
    QTest::newRow("move onto an exFAT stick") << Target::ExfatStick << true;
    // The client's kernel cannot tell that the server's disk ignores case, and sshfs makes its
    // copies under hidden names that take free names as they are made.
    QTest::newRow("copy onto sshfs serving a folder of an exFAT stick")
        << Target::ShareOnExfat << false;
    // Where case counts, "photo.jpg" is a file of its own, which the second replaces as usual.
    QTest::newRow("copy onto ext4 over an older photo.jpg") << Target::CaseKeepingDisk << false;
}

// Two different photos whose names differ only in case: on a target that ignores case, the
// second stops the sort with nothing replaced, however the file system numbers its files.
void SticksAndSharesTest::namesDifferingInCaseNeverReplaceEachOther()
{
    QFETCH(Target, target);
    QFETCH(bool, move);
    FormFixture fixture;
    const QTemporaryDir media;
    std::unique_ptr<real_media::LoopImage> stick;
    std::unique_ptr<real_media::SshfsShare> share;
    const QString exported = media.path() + u"/share/exported"_qs;
    const auto unbind = qScopeGuard([&] {
        share.reset();
        if (stick && target == Target::ShareOnExfat) {
            real_media::detach(exported);
        }
    });
    const QString in = fixture.hostPath(u"c/Src"_qs);
    QString out = fixture.hostPath(u"c/Out"_qs);
    if (target != Target::CaseKeepingDisk) {
        QString failure;
        QVERIFY(QDir().mkpath(media.path() + u"/stick"_qs));
        stick =
            real_media::LoopImage::make(real_media::LoopImage::Kind::Exfat,
                                        media.path() + u"/stick"_qs, 32, u"STICK"_qs, {}, &failure);
        if (!stick) {
            QSKIP(qPrintable(failure));
        }
        QString drive = stick->mountPoint();
        if (target == Target::ShareOnExfat) {
            // The server's folder is the stick's, bound where the share exports it.
            QVERIFY(QDir().mkpath(exported));
            QVERIFY(real_media::run(u"mount"_qs, {u"--bind"_qs, stick->mountPoint(), exported},
                                    &failure));
            share = real_media::SshfsShare::start(media.path() + u"/share"_qs, &failure);
            if (!share) {
                QSKIP(qPrintable(failure));
            }
            drive = share->mountPoint();
        }
        fixture.drives.addDrive(u'D', native(drive), u"STICK"_qs);
        out = drive + u"/Out"_qs;
    }
    QVERIFY(QDir().mkpath(in));
    QVERIFY(QDir().mkpath(out));
    if (target == Target::CaseKeepingDisk) {
        fixture.writeFile(u"c/Out/photo.jpg"_qs, "an older photo.jpg");
    }
    const QStringList names = {u"Photo.JPG"_qs, u"photo.jpg"_qs, u"zebra.jpg"_qs};
    for (const QString& name : names) {
        QFile file(in + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the bytes of " + name.toUtf8());
    }
    fixture.openSource(u"C:\\Src"_qs);
    fixture.openTarget(target == Target::CaseKeepingDisk ? u"C:\\Out"_qs : u"D:\\Out"_qs);
    fixture.form().ChkMsgKill->setChecked(move);
    fixture.form().cmdSelectAll->click();
    // The list's order is the sort's: whichever spelling comes first is the one sorted.
    const QStringList order = fixture.listedNames();
    QCOMPARE(order.size(), 3);
    const QString first = order[0];
    const QString second = order[1];
    QCOMPARE(order[2], u"zebra.jpg"_qs);
    fixture.form().cmd1->click();

    if (target == Target::CaseKeepingDisk) {
        QVERIFY(fixture.boxes.empty());
        for (const QString& name : names) {
            QCOMPARE(contentsOf(out + u'/' + name), "the bytes of " + name.toUtf8());
        }
        return;
    }
    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, kSortFailed);
    // The stick is still there, with the first photo alone under either spelling.
    QCOMPARE(rawEntries(out), QList<QByteArray>{first.toUtf8()});
    QCOMPARE(contentsOf(out + u'/' + first), "the bytes of " + first.toUtf8());
    QCOMPARE(QFile::exists(in + u'/' + first), !move);
    for (const QString& kept : {second, u"zebra.jpg"_qs}) {
        QCOMPARE(contentsOf(in + u'/' + kept), "the bytes of " + kept.toUtf8());
    }
}

void SticksAndSharesTest::moveFromAShareKeepsASourceTheServerChanged_data()
{
    QTest::addColumn<Moment>("moment");
    QTest::newRow("written during its copy") << Moment::DuringItsCopy;
    QTest::newRow("written between its copy and its delete") << Moment::BeforeItsDelete;
}

// The kernel grants a lease on a file of a FUSE share, but a write on the server never breaks it:
// the move must compare instead, and keep the source, written since, that it would have deleted.
void SticksAndSharesTest::moveFromAShareKeepsASourceTheServerChanged()
{
    QFETCH(Moment, moment);
    const QTemporaryDir media;
    QString failure;
    const auto share = real_media::SshfsShare::start(media.path(), &failure);
    if (!share) {
        QSKIP(qPrintable(failure));
    }
    const QString served = share->exported() + u"/Src"_qs;
    QVERIFY(QDir().mkpath(served));
    // Big enough for its copy to take several pieces.
    const QByteArray older = pattern(20 << 20, 'o');
    const QByteArray newer = pattern(20 << 20, 'n');
    const QByteArray other = pattern(100'000, 'b');
    for (const auto& [name, contents] : {std::pair{u"a.jpg"_qs, older}, {u"b.jpg"_qs, other}}) {
        QFile file(served + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
    }
    FormFixture fixture;
    fixture.makeFolder(u"c/Out"_qs);
    fixture.drives.addDrive(u'D', native(share->mountPoint()), u"SERVER"_qs);
    fixture.openSource(u"D:\\Src"_qs);
    fixture.openTarget(u"C:\\Out"_qs);
    fixture.form().ChkMsgKill->setChecked(true);
    fixture.form().cmdSelectAll->click();
    const QString copiedMeanwhile = moment == Moment::DuringItsCopy ? u"a.jpg"_qs : u"b.jpg"_qs;
    const QString published = fixture.hostPath(u"c/Out/a.jpg"_qs);
    std::atomic<bool> rewritten = false;
    bool rewriteDone = false;
    const AfterCopyPiece seam([&](const QString& source) {
        if (source.endsWith(copiedMeanwhile) && !rewritten.exchange(true)) {
            // Between its copy and its delete: a.jpg is in place, which a copy made beside it
            // waits for.
            if (moment == Moment::BeforeItsDelete) {
                awaitFile(published);
            }
            rewriteDone = rewriteOnServer(served + u"/a.jpg"_qs, newer);
        }
    });
    fixture.form().cmd1->click();

    QVERIFY(rewritten && rewriteDone);
    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, kSortFailed);
    QVERIFY(contentsOf(served + u"/a.jpg"_qs) == newer);
    if (moment == Moment::DuringItsCopy) {
        QCOMPARE(rawEntries(fixture.hostPath(u"c/Out"_qs)), QList<QByteArray>());
    } else {
        QVERIFY(fixture.readFile(u"c/Out/a.jpg"_qs) == older);
        QVERIFY(fixture.readFile(u"c/Out/b.jpg"_qs) == other);
    }
}

void SticksAndSharesTest::moveOntoAShareThatRenumbersOnRename_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("moved") << false;
    // Only its contents tell this one from the copy.
    QTest::newRow("copy replaced before the delete by one of its size and time") << true;
}

// rclone gives a file a new number when it is renamed, as the copy is when it takes its name: the
// copy is still recognised in place by its size, times and contents.
void SticksAndSharesTest::moveOntoAShareThatRenumbersOnRename()
{
    QFETCH(bool, replaced);
    const QTemporaryDir media;
    QString failure;
    const auto share = real_media::RcloneMount::start(media.path(), &failure);
    if (!share) {
        QSKIP(qPrintable(failure));
    }
    const QString out = share->mountPoint() + u"/Out"_qs;
    QVERIFY(QDir().mkpath(out));
    FormFixture fixture;
    fixture.makeFolder(u"c/Src"_qs);
    const QStringList names = {u"a.jpg"_qs, u"b.jpg"_qs, u"c.jpg"_qs};
    for (const QString& name : names) {
        fixture.writeFile(u"c/Src/"_qs + name, pattern(100'000, name[0].toLatin1()));
    }
    fixture.drives.addDrive(u'D', native(share->mountPoint()), u"CLOUD"_qs);
    fixture.openSource(u"C:\\Src"_qs);
    fixture.openTarget(u"D:\\Out"_qs);
    fixture.form().ChkMsgKill->setChecked(true);
    fixture.form().cmdSelectAll->click();
    // Another program puts a file of the same size and time, other bytes, in a.jpg's place.
    const QByteArray other = pattern(100'000, 'x');
    std::atomic<bool> swapped = false;
    bool swapDone = false;
    const AfterCopyPiece seam([&](const QString& source) {
        if (!replaced || !source.endsWith(u"c.jpg") || swapped.exchange(true)) {
            return;
        }
        const QString copy = out + u"/a.jpg"_qs;
        const QString swap = out + u"/swap"_qs;
        awaitFile(copy);
        struct stat status {};
        QFile file(swap);
        swapDone = stat(native(copy).constData(), &status) == 0 &&
                   file.open(QIODevice::WriteOnly) && file.write(other) == other.size();
        file.close();
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        swapDone = swapDone && utimensat(AT_FDCWD, native(swap).constData(), times, 0) == 0 &&
                   rename(native(swap).constData(), native(copy).constData()) == 0;
    });
    fixture.form().cmd1->click();

    if (!replaced) {
        QVERIFY(fixture.boxes.empty());
        for (const QString& name : names) {
            QVERIFY(!fixture.exists(u"c/Src/"_qs + name));
            QVERIFY(contentsOf(out + u'/' + name) == pattern(100'000, name[0].toLatin1()));
        }
        return;
    }
    QVERIFY(swapped && swapDone);
    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, kSortFailed);
    QVERIFY(fixture.readFile(u"c/Src/a.jpg"_qs) == pattern(100'000, 'a'));
    QVERIFY(contentsOf(out + u"/a.jpg"_qs) == other);
}

void SticksAndSharesTest::stickIsListedByTheLabelOnIt_data()
{
    using Kind = real_media::LoopImage::Kind;
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("listed");
    QTest::newRow("exFAT") << Kind::Exfat << u"Отпуск 2026"_qs << u"d: [Отпуск 2026]"_qs;
    QTest::newRow("NTFS") << Kind::Ntfs << u"Фотоархив"_qs << u"d: [Фотоархив]"_qs;
    QTest::newRow("ext4") << Kind::Ext4 << u"PHOTOS"_qs << u"d: [PHOTOS]"_qs;
    QTest::newRow("ext4 without a label: its mount folder's name")
        << Kind::Ext4 << QString() << u"d: [mnt]"_qs;
}

// A system without udev's /dev/disk/by-label (a container): the drive list reads the label from
// the stick's device.
void SticksAndSharesTest::stickIsListedByTheLabelOnIt()
{
    QFETCH(real_media::LoopImage::Kind, kind);
    QFETCH(QString, label);
    QFETCH(QString, listed);
    const QTemporaryDir media;
    const QTemporaryDir noLabelLinks;
    QString failure;
    const auto stick = real_media::LoopImage::make(kind, media.path(), 32, label, {}, &failure);
    if (!stick) {
        QSKIP(qPrintable(failure));
    }
    FormFixture fixture;
    runtime::VolumePlaces places;
    places.mountFolders = {native(media.path())};
    places.home = native(fixture.hostPath(u"c"_qs));
    places.gvfs = native(fixture.hostPath(u"gvfs"_qs));
    places.labelLinks = native(noLabelLinks.path());
    fixture.drives.setVolumeSource(runtime::DriveTable::hostVolumeSource(places));
    Form1& form = fixture.form();
    QCOMPARE(form.drv1->count(), 2);
    QCOMPARE(form.drv1->itemText(1), listed);
}

// A stick whose device does not answer, here a loop device over an image on a share whose
// server hangs: its label is waited for no longer than the bound, and then not at all while
// that look still waits.
void SticksAndSharesTest::takeBackRemovesTheCopiesAsTheSortLeftThem_data()
{
    addFuseMedia();
}

// Copies named from hidden files, many in their own threads: Ctrl+Z knows each by the status it
// had as it took its name, however the medium's renames treat a file's status, and removes all
// but the one edited since.
void SticksAndSharesTest::takeBackRemovesTheCopiesAsTheSortLeftThem()
{
    MEDIUM_OR_SKIP(mounted);
    const QString root = mounted.root;
    const QTemporaryDir local;
    QVERIFY(QDir().mkpath(local.path() + u"/Src"_qs) && QDir().mkpath(root + u"/Out"_qs));
    QStringList names;
    for (char seed = 'a'; seed <= 'x'; ++seed) {
        names << QString(QLatin1Char(seed)) + u".jpg"_qs;
        const QString path = local.path() + u"/Src/"_qs + names.back();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(pattern(20'000, seed)) == 20'000);
        file.close();
        const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, native(path).constData(), times, 0), 0);
    }
    auto log = std::make_shared<runtime::UndoLog>(runtime::UndoLog::Command::Sort);
    QVERIFY(sortCopy(local.path(), root, names, log.get()));
    QCOMPARE(QDir(root + u"/Out"_qs).entryList(QDir::Files), names);
    // Each keeps its source's modification time, to the second (GVFS gives no finer one), on
    // every medium: GVFS gives a file the server's time as the descriptor that wrote it is
    // closed, whatever time was set on it before.
    for (const QString& name : names) {
        struct stat copied {};
        QCOMPARE(::stat(native(root + u"/Out/"_qs + name).constData(), &copied), 0);
        QCOMPARE(copied.st_mtim.tv_sec, time_t(1600000000));
    }

    // Saved again by an editor, longer: its size tells it, whatever times the medium gives.
    QFile edited(root + u"/Out/k.jpg"_qs);
    QVERIFY(edited.open(QIODevice::WriteOnly) && edited.write(pattern(30'000, 'z')) == 30'000);
    edited.close();

    runtime::TakeBackRun takeBack(log);
    takeBack.run();
    QCOMPARE(takeBack.refused(), std::vector<QString>{u"D:\\Out\\k.jpg"_qs});
    QCOMPARE(QDir(root + u"/Out"_qs).entryList(QDir::Files | QDir::Hidden),
             QStringList{u"k.jpg"_qs});
    QCOMPARE(contentsOf(root + u"/Out/k.jpg"_qs), pattern(30'000, 'z'));
}

void SticksAndSharesTest::largeCopiesAreWholeByteForByte_data()
{
    addFuseMedia();
}

// Written there through a buffer a request at a time, not sent by the kernel: the copies are the
// sources byte for byte, a hole read back as the zeros it holds, the last request cut short, and
// the data of a file longer than a piece carried over from one piece to the next.
void SticksAndSharesTest::largeCopiesAreWholeByteForByte()
{
    MEDIUM_OR_SKIP(mounted);
    const QTemporaryDir local;
    const QString sources = local.path() + u"/Src/"_qs;
    QVERIFY(QDir().mkpath(sources) && QDir().mkpath(mounted.root + u"/Out"_qs));
    {
        QFile odd(sources + u"odd.bin"_qs);
        const QByteArray bytes = pattern(3 * 128 * 1024 + 1, 'o');
        QVERIFY(odd.open(QIODevice::WriteOnly) && odd.write(bytes) == bytes.size());
        // Data at both ends, a hole between, and past the first piece of 16 MiB.
        QFile sparse(sources + u"sparse.bin"_qs);
        const QByteArray start = pattern(300 * 1024 + 3, 's');
        const QByteArray end = pattern(1024 * 1024 + 7, 'e');
        QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.write(start) == start.size());
        QVERIFY(sparse.seek(17 * 1024 * 1024) && sparse.write(end) == end.size());
    }
    const QStringList names{u"odd.bin"_qs, u"sparse.bin"_qs};
    QVERIFY(sortCopy(local.path(), mounted.root, names, nullptr));
    for (const QString& name : names) {
        QVERIFY2(contentsOf(mounted.root + u"/Out/"_qs + name) == contentsOf(sources + name),
                 qPrintable(name));
    }
}

void SticksAndSharesTest::sourceCutShortDuringItsCopyIsNeverNamed_data()
{
    addFuseMedia();
}

// Another program cuts the source short after the first piece of its copy onto the medium, where
// a copy is written under a hidden name: the sort fails at that file, with nothing of it named or
// left hidden, and the source as the other program left it.
void SticksAndSharesTest::sourceCutShortDuringItsCopyIsNeverNamed()
{
    MEDIUM_OR_SKIP(mounted);
    const QTemporaryDir local;
    const QString source = local.path() + u"/Src/cut.bin"_qs;
    QVERIFY(QDir().mkpath(local.path() + u"/Src"_qs) && QDir().mkpath(mounted.root + u"/Out"_qs));
    {
        QFile file(source);
        const QByteArray bytes = pattern(20 * 1024 * 1024, 'c');
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    std::atomic<bool> cut = false;
    bool resized = false;
    const AfterCopyPiece seam([&](const QString& shown) {
        if (shown.endsWith(u"cut.bin"_qs) && !cut.exchange(true)) {
            resized = QFile::resize(source, 1024 * 1024);
        }
    });
    QVERIFY(!sortCopy(local.path(), mounted.root, {u"cut.bin"_qs}, nullptr));
    QVERIFY(cut && resized);
    QCOMPARE(QDir(mounted.root + u"/Out"_qs)
                 .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(QFileInfo(source).size(), qint64(1024 * 1024));
}

void SticksAndSharesTest::stickThatNeverAnswersIsNotWaitedFor()
{
    const QTemporaryDir media;
    QString failure;
    const auto share = real_media::SshfsShare::start(media.path(), &failure);
    if (!share) {
        QSKIP(qPrintable(failure));
    }
    // Made on the server's side, so that the client has none of it in memory.
    QFile image(share->exported() + u"/image"_qs);
    QVERIFY(image.open(QIODevice::WriteOnly) && image.resize(8 << 20));
    image.close();
    QVERIFY2(
        real_media::run(u"mkfs.ext4"_qs,
                        {u"-q"_qs, u"-F"_qs, u"-L"_qs, u"HUNG"_qs, image.fileName()}, &failure),
        qPrintable(failure));
    QProcess losetup;
    losetup.start(u"losetup"_qs, {u"--find"_qs, u"--show"_qs, share->mountPoint() + u"/image"_qs});
    QVERIFY(losetup.waitForFinished(30000) && losetup.exitCode() == 0);
    const QByteArray device = losetup.readAllStandardOutput().trimmed();
    const auto detach = qScopeGuard([&] {
        share->stopServer();  // the look that waits fails now, and lets the device go
        real_media::run(u"losetup"_qs, {u"-d"_qs, QString::fromUtf8(device)}, nullptr);
    });
    share->freezeServer();

    constexpr std::chrono::milliseconds bound{200};
    runtime::DeviceLabels labels(bound);
    const runtime::MountEntry mount{"/media/stick", "ext4", device, 0};
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(labels.of(mount), QString());
    QVERIFY2(waited.elapsed() >= bound.count(), "the device answered");
    QVERIFY(waited.elapsed() < 5 * bound.count());
    waited.restart();
    QCOMPARE(labels.of(mount), QString());
    QVERIFY(waited.elapsed() < bound.count());
}

QTEST_MAIN(SticksAndSharesTest)
#include "tst_sticks_and_shares.moc"
