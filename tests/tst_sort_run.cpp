// The Sort's run on its own, with copies made ahead in parallel: whatever happens at file k,
// the target holds files 0..k-1 and nothing after them, as if the files had been sorted one
// after the other. Each case runs many times, to give a race its chance.
#include "raw_files.h"
#include "real_media.h"
#include "tmpfs_mount.h"

#include "runtime/files/copy/data_copy.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/folders/folder_reader.h"
#include "runtime/files/folders/open_folder.h"
#include "runtime/files/sort/copies_ahead.h"
#include "runtime/files/sort/copy_device_policy.h"
#include "runtime/files/sort/sort_run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

using namespace runtime;

namespace {

constexpr int kFiles = 120;
constexpr int kFailingFile = 77;
constexpr int kRuns = 15;

enum class Failure { NameTakenByFolder, FullTarget };
// Where a loop device's file is.
enum class Backing { None, SolidState, Spinning, Memory };
// A real file system the host's own lookups are tried on.
enum class RealMedium { Ext4OnLoop, ExfatOnLoop, Sshfs };

QString nameOf(int i)
{
    return u"file %1.txt"_qs.arg(i, 3, 10, QChar(u'0'));
}

QByteArray contentsOf(int i)
{
    return nameOf(i).toUtf8().repeated(100);
}

QStringList firstNames(qsizetype count)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names << nameOf(i);
    }
    return names;
}

// Sources on the disk, targets in memory: a tmpfs takes the most copies at once, and a move
// between the two is a copy, not a rename. A full target is a tmpfs of its own with room for
// some of the files only.
class Folders {
public:
    explicit Folders(bool fullTarget = false) : memory_(u"/dev/shm/tst_sort_run-XXXXXX"_qs)
    {
        QDir(disk_.path()).mkpath(u"src"_qs);
        QDir(memory_.path()).mkpath(u"out"_qs);
        if (fullTarget) {
            full_.emplace(memory_.filePath(u"out"_qs), "size=200k");
        }
        drives.addDrive(u'C', native(disk_.path()), u"/"_qs);
        drives.addDrive(u'D', native(memory_.path()), u"SHM"_qs);
        for (int i = 0; i < kFiles; ++i) {
            QFile file(source(nameOf(i)));
            if (!file.open(QIODevice::WriteOnly) || file.write(contentsOf(i)) < 0) {
                made_ = false;
            }
        }
    }
    bool valid() const { return made_ && disk_.isValid() && memory_.isValid(); }
    // 0 once the full target is mounted (or none was asked for).
    int mountError() const { return full_ ? full_->error() : 0; }

    // The plan Form1 makes for every file, the folders as their lists read them.
    SortPlan plan(SortMode mode, const QString& target = u"D:\\out"_qs) const
    {
        std::vector<ListedFile> files;
        for (int i = 0; i < kFiles; ++i) {
            files.push_back({nameOf(i), true});
        }
        return planSort(listed(u"C:\\src"_qs), listed(target), files, mode);
    }
    QString source(const QString& name) const { return disk_.filePath(u"src/"_qs + name); }
    QString target(const QString& name) const { return memory_.filePath(u"out/"_qs + name); }
    // How many of the files the target has room for, each in whole blocks, as it stores them.
    qsizetype roomInTarget() const
    {
        struct statfs room {};
        if (statfs(QFile::encodeName(memory_.filePath(u"out"_qs)).constData(), &room) != 0) {
            return 0;
        }
        const auto block = static_cast<qsizetype>(room.f_bsize);
        const qsizetype blocksAFile = (contentsOf(0).size() + block - 1) / block;
        return static_cast<qsizetype>(room.f_bavail) / blocksAFile;
    }
    // Everything in the target folder, hidden files included.
    QStringList targets() const
    {
        QStringList names =
            QDir(memory_.filePath(u"out"_qs))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    // The first count files are in the target, whole; the sources of the files after them are
    // where they were, and of a move the sources of the first count are gone.
    void verifySorted(qsizetype count, bool move) const
    {
        for (int i = 0; i < kFiles; ++i) {
            if (i < count) {
                QFile copy(target(nameOf(i)));
                QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(nameOf(i)));
                QCOMPARE(copy.readAll(), contentsOf(i));
            }
            QCOMPARE(QFile::exists(source(nameOf(i))), !move || i >= count);
        }
    }

    DriveTable drives;

private:
    ListedFolder listed(const QString& folder) const
    {
        return {folder, folderIdentity(drives.toHost(folder).native).value_or(FolderIdentity{})};
    }

    QTemporaryDir disk_;
    QTemporaryDir memory_;
    std::optional<TmpfsMount> full_;
    bool made_ = true;
};

}  // namespace

Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(Backing)
Q_DECLARE_METATYPE(RealMedium)
Q_DECLARE_METATYPE(CopyDevice)
Q_DECLARE_METATYPE(FileSizes)

class SortRunTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { runtime::testing::setCopyPieceHook({}); }
    void copiesGoAheadIntoMemory();
    void deviceToldBySysfsAndMountTable_data();
    void deviceToldBySysfsAndMountTable();
    void realDevicesAreTold_data();
    void realDevicesAreTold();
    void copiesAtOnceFitWhatTheDeviceGains_data();
    void copiesAtOnceFitWhatTheDeviceGains();
    void failureKeepsTheOrder_data();
    void failureKeepsTheOrder();
    void cancelKeepsTheOrder_data();
    void cancelKeepsTheOrder();
};

void SortRunTest::copiesGoAheadIntoMemory()
{
    const Folders folders;
    QVERIFY(folders.valid());
    const SortPlan copies = folders.plan(SortMode::Copy);
    const OpenFolder source(folders.drives.toHost(copies.sourceFolder));
    const OpenFolder memory(folders.drives.toHost(copies.targetFolder));
    const int processors = runtime::processorsAvailable();
    QCOMPARE(copiesInFlight(copies, source, memory), std::min(8, std::max(1, processors / 2)));
    // A move within one file system is renames, made one by one.
    const SortPlan renames = folders.plan(SortMode::Move, u"C:\\"_qs);
    QCOMPARE(
        copiesInFlight(renames, source, OpenFolder(folders.drives.toHost(renames.targetFolder))),
        1);
    // Large files, told by the first ones, take a copy a processor.
    for (int i = 0; i < 4; ++i) {
        QVERIFY(QFile::resize(folders.source(nameOf(i)), qint64{8} << 20));
    }
    QCOMPARE(copiesInFlight(copies, source, memory), processors);
}

void SortRunTest::deviceToldBySysfsAndMountTable_data()
{
    QTest::addColumn<QByteArray>("kind");  // the file system's, as the mount table gives it
    QTest::addColumn<QString>("disk");     // its folder in sysfs, below /sys/devices
    QTest::addColumn<bool>("partition");   // the file system is on the disk's first partition
    QTest::addColumn<bool>("removable");
    QTest::addColumn<bool>("rotational");
    QTest::addColumn<Backing>("backing");  // a loop device's file
    QTest::addColumn<CopyDevice>("device");
    const QString sata = u"pci0000:00/0000:00:17.0/ata1/host0/block/sda"_qs;
    const QString nvme = u"pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1"_qs;
    const QString stick = u"pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdb"_qs;
    const QString loop = u"virtual/block/loop0"_qs;
    QTest::newRow("no block device") << QByteArray("overlay") << QString() << false << false
                                     << false << Backing::None << CopyDevice::FastDisk;
    QTest::newRow("USB stick") << QByteArray("vfat") << stick << true << false << false
                               << Backing::None << CopyDevice::Stick;
    QTest::newRow("removable") << QByteArray("ext4") << u"pci0000:00/0000:00:17.0/ata2/block/sdc"_qs
                               << false << true << true << Backing::None << CopyDevice::Stick;
    QTest::newRow("partition of a spinning disk")
        << QByteArray("ext4") << sata << true << false << true << Backing::None
        << CopyDevice::SpinningDisk;
    QTest::newRow("solid-state disk") << QByteArray("ext4") << nvme << false << false << false
                                      << Backing::None << CopyDevice::FastDisk;
    QTest::newRow("virtual machine's disk, said to spin")
        << QByteArray("ext4") << u"pci0000:00/0000:00:02.0/virtio1/block/vda"_qs << false << false
        << true << Backing::None << CopyDevice::FastDisk;
    QTest::newRow("zram") << QByteArray("ext4") << u"virtual/block/zram0"_qs << false << false
                          << true << Backing::None << CopyDevice::Memory;
    QTest::newRow("loop device said to spin, on a solid-state disk")
        << QByteArray("ext4") << loop << false << false << true << Backing::SolidState
        << CopyDevice::FastDisk;
    QTest::newRow("loop device said not to spin, on a spinning disk")
        << QByteArray("ext4") << loop << false << false << false << Backing::Spinning
        << CopyDevice::SpinningDisk;
    QTest::newRow("loop device on a file in memory")
        << QByteArray("ext4") << loop << false << false << true << Backing::Memory
        << CopyDevice::Memory;
    QTest::newRow("exFAT through FUSE on a stick")
        << QByteArray("fuseblk") << stick << false << false << false << Backing::None
        << CopyDevice::FuseDriver;
    QTest::newRow("NTFS through FUSE on a loop device on a solid-state disk")
        << QByteArray("fuseblk") << loop << false << false << true << Backing::SolidState
        << CopyDevice::FuseDriver;
    QTest::newRow("sshfs") << QByteArray("fuse.sshfs") << QString() << false << false << false
                           << Backing::None << CopyDevice::OneConnection;
    QTest::newRow("rclone") << QByteArray("fuse.rclone") << QString() << false << false << false
                            << Backing::None << CopyDevice::Network;
    QTest::newRow("a FUSE file system of its own")
        << QByteArray("fuse.bindfs") << QString() << false << false << false << Backing::None
        << CopyDevice::FastDisk;
}

// The disk's folder in sysfs, a loop device's backing file and the mount table tell how many
// copies go at once. The policy reads a sysfs laid out here as the kernel lays it out: a
// device's number linked to its folder, a partition in a folder of its disk's.
void SortRunTest::deviceToldBySysfsAndMountTable()
{
    QFETCH(QByteArray, kind);
    QFETCH(QString, disk);
    QFETCH(bool, partition);
    QFETCH(bool, removable);
    QFETCH(bool, rotational);
    QFETCH(Backing, backing);
    QFETCH(CopyDevice, device);
    const QTemporaryDir sys;
    QVERIFY(sys.isValid());
    const auto writeFile = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // The disk's folder with its flags, its number (or its first partition's) linked to it.
    const auto addDisk = [&](const QString& below, dev_t number, bool inPartition, bool isRemovable,
                             bool spins) {
        const QString folder = sys.filePath(u"devices/"_qs + below);
        const QString device = inPartition ? folder + u"/part1"_qs : folder;
        const QString link =
            sys.filePath(u"dev/block/%1:%2"_qs.arg(major(number)).arg(minor(number)));
        return QDir().mkpath(folder + u"/queue"_qs) && QDir().mkpath(device) &&
               QDir().mkpath(sys.filePath(u"dev/block"_qs)) &&
               (!inPartition || writeFile(device + u"/partition"_qs, "1\n")) &&
               writeFile(folder + u"/removable"_qs, isRemovable ? "1\n" : "0\n") &&
               writeFile(folder + u"/queue/rotational"_qs, spins ? "1\n" : "0\n") &&
               QFile::link(device, link);
    };
    const dev_t number = makedev(disk.isEmpty() ? 0 : 250, 3);
    if (!disk.isEmpty()) {
        QVERIFY(addDisk(disk, number, partition, removable, rotational));
    }
    // A loop device's file on a disk is taken where its own file system says it is; that disk
    // is laid out here as well.
    std::optional<QTemporaryDir> backingFolder;
    if (backing != Backing::None) {
        backingFolder.emplace(backing == Backing::Memory
                                  ? u"/dev/shm/tst_sort_run-XXXXXX"_qs
                                  : QDir::tempPath() + u"/tst_sort_run-XXXXXX"_qs);
        QVERIFY(backingFolder->isValid());
        const QString file = backingFolder->filePath(u"disk.img"_qs);
        QVERIFY(writeFile(file, {}));
        struct statfs system {};
        struct stat status {};
        QVERIFY(statfs(QFile::encodeName(file).constData(), &system) == 0);
        QVERIFY(stat(QFile::encodeName(file).constData(), &status) == 0);
        if ((system.f_type == TMPFS_MAGIC) != (backing == Backing::Memory)) {
            QSKIP("/dev/shm is not in memory, or the temporary folder is");
        }
        if (backing != Backing::Memory) {
            QVERIFY(addDisk(u"pci0000:00/0000:00:17.0/ata3/host2/block/sdd"_qs, status.st_dev,
                            false, false, backing == Backing::Spinning));
        }
        QVERIFY(QDir().mkpath(sys.filePath(u"devices/"_qs + disk + u"/loop"_qs)));
        QVERIFY(writeFile(sys.filePath(u"devices/"_qs + disk + u"/loop/backing_file"_qs),
                          QFile::encodeName(file) + '\n'));
    }
    const QByteArray mountTable =
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n36 22 " +
        QByteArray::number(major(number)) + ':' + QByteArray::number(minor(number)) +
        " / /mnt/volume rw,nosuid shared:5 - " + kind + " source rw,user_id=0\n";
    const long type = kind.startsWith("fuse") ? FUSE_SUPER_MAGIC : EXT4_SUPER_MAGIC;
    QCOMPARE(CopyDevicePolicy(sys.path(), parseMountInfo(mountTable)).deviceOf(type, number),
             device);
}

void SortRunTest::realDevicesAreTold_data()
{
    QTest::addColumn<RealMedium>("medium");
    QTest::newRow("ext4 on a loop device") << RealMedium::Ext4OnLoop;
    QTest::newRow("exFAT through exfat-fuse") << RealMedium::ExfatOnLoop;
    QTest::newRow("sshfs") << RealMedium::Sshfs;
}

// The same lookups in the host's own sysfs and mount table, on real mounts: a loop device is
// told as the file system its image is on.
void SortRunTest::realDevicesAreTold()
{
    QFETCH(RealMedium, medium);
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString failure;
    std::unique_ptr<real_media::LoopImage> image;
    std::unique_ptr<real_media::SshfsShare> share;
    if (medium == RealMedium::Sshfs) {
        share = real_media::SshfsShare::start(folder.path(), &failure);
    } else {
        image = real_media::LoopImage::make(medium == RealMedium::Ext4OnLoop
                                                ? real_media::LoopImage::Kind::Ext4
                                                : real_media::LoopImage::Kind::Exfat,
                                            folder.path(), 16, u"TOLD"_qs, {}, &failure);
    }
    if (!image && !share) {
        if (geteuid() != 0) {
            QSKIP(qPrintable(failure));
        }
        QFAIL(qPrintable(failure));
    }
    const auto deviceOf = [](const QString& path) {
        struct statfs system {};
        struct stat status {};
        const QByteArray native = QFile::encodeName(path);
        return statfs(native.constData(), &system) == 0 && stat(native.constData(), &status) == 0
                   ? std::optional(CopyDevicePolicy().deviceOf(static_cast<long>(system.f_type),
                                                               status.st_dev))
                   : std::nullopt;
    };
    const std::optional<CopyDevice> told =
        deviceOf(share ? share->mountPoint() : image->mountPoint());
    QVERIFY(told);
    switch (medium) {
        case RealMedium::Ext4OnLoop:
            QCOMPARE(*told, *deviceOf(image->imageFile()));
            break;
        case RealMedium::ExfatOnLoop:
            QCOMPARE(*told, CopyDevice::FuseDriver);
            break;
        case RealMedium::Sshfs:
            QCOMPARE(*told, CopyDevice::OneConnection);
            break;
    }
}

void SortRunTest::copiesAtOnceFitWhatTheDeviceGains_data()
{
    QTest::addColumn<CopyDevice>("device");
    QTest::addColumn<FileSizes>("sizes");
    QTest::addColumn<int>("processors");
    QTest::addColumn<int>("copies");
    QTest::newRow("small files, fast disk") << CopyDevice::FastDisk << FileSizes::Small << 16 << 8;
    QTest::newRow("small files, fast disk, six processors")
        << CopyDevice::FastDisk << FileSizes::Small << 6 << 3;
    QTest::newRow("small files, fast disk, two processors")
        << CopyDevice::FastDisk << FileSizes::Small << 2 << 1;
    QTest::newRow("small files in memory") << CopyDevice::Memory << FileSizes::Small << 6 << 3;
    QTest::newRow("large files, fast disk") << CopyDevice::FastDisk << FileSizes::Large << 16 << 16;
    QTest::newRow("large files, spinning disk")
        << CopyDevice::SpinningDisk << FileSizes::Large << 16 << 2;
    QTest::newRow("large files, FUSE driver")
        << CopyDevice::FuseDriver << FileSizes::Large << 16 << 4;
    QTest::newRow("small files, FUSE driver, two processors")
        << CopyDevice::FuseDriver << FileSizes::Small << 2 << 2;
    QTest::newRow("small files, stick") << CopyDevice::Stick << FileSizes::Small << 16 << 1;
    QTest::newRow("network, one processor") << CopyDevice::Network << FileSizes::Small << 1 << 16;
    QTest::newRow("large files, network") << CopyDevice::Network << FileSizes::Large << 16 << 16;
    QTest::newRow("small files, one connection")
        << CopyDevice::OneConnection << FileSizes::Small << 16 << 16;
    QTest::newRow("large files, one connection")
        << CopyDevice::OneConnection << FileSizes::Large << 16 << 1;
}

// Only what copies at once gain counts: the processors where they work, the server where they
// wait.
void SortRunTest::copiesAtOnceFitWhatTheDeviceGains()
{
    QFETCH(CopyDevice, device);
    QFETCH(FileSizes, sizes);
    QFETCH(int, processors);
    QFETCH(int, copies);
    QCOMPARE(copiesInFlight(device, sizes, processors), copies);
}

void SortRunTest::failureKeepsTheOrder_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<Failure>("failure");
    QTest::newRow("copy, a name taken by a folder") << false << Failure::NameTakenByFolder;
    QTest::newRow("move, a name taken by a folder") << true << Failure::NameTakenByFolder;
    QTest::newRow("copy, a full target") << false << Failure::FullTarget;
    QTest::newRow("move, a full target") << true << Failure::FullTarget;
}

void SortRunTest::failureKeepsTheOrder()
{
    QFETCH(bool, move);
    QFETCH(Failure, failure);
    for (int run = 0; run < kRuns; ++run) {
        const Folders folders(failure == Failure::FullTarget);
        QVERIFY(folders.valid());
        if (folders.mountError() != 0) {
            QSKIP("mounting a small tmpfs needs root");
        }
        if (failure == Failure::NameTakenByFolder) {
            QVERIFY(QDir().mkpath(folders.target(nameOf(kFailingFile))));
        }
        const qsizetype roomFor = folders.roomInTarget();
        SortRun sort(folders.drives, folders.plan(move ? SortMode::Move : SortMode::Copy));
        QVERIFY(!sort.run());
        QVERIFY(sort.failure().has_value());
        QStringList sorted = folders.targets();
        if (failure == Failure::NameTakenByFolder) {
            QCOMPARE(sort.failure()->number(), ErrorNumber::PathFileAccess);
            QCOMPARE(sort.failure()->refusal(), Refusal::TargetIsFolder);
            QCOMPARE(sorted, firstNames(kFailingFile) << nameOf(kFailingFile));
            sorted.removeLast();
        } else {
            // As many as the room takes, as one file at a time would sort: copies made ahead
            // give back the room they took. Nothing after, not even a hidden part.
            QCOMPARE(sort.failure()->number(), ErrorNumber::DiskFull);
            QCOMPARE(sorted, firstNames(roomFor));
        }
        folders.verifySorted(sorted.size(), move);
        if (QTest::currentTestFailed()) {
            return;
        }
    }
}

void SortRunTest::cancelKeepsTheOrder_data()
{
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move") << true;
}

// Cancelled as the copy of one file begins: the files from the first on up to some file are
// sorted, and nothing after them.
void SortRunTest::cancelKeepsTheOrder()
{
    QFETCH(bool, move);
    for (int run = 0; run < kRuns; ++run) {
        const Folders folders;
        QVERIFY(folders.valid());
        std::atomic<bool> cancel = false;
        runtime::testing::setCopyPieceHook([&](const runtime::testing::CopyPiece& piece) {
            if (piece.target.endsWith(nameOf(kFailingFile))) {
                cancel = true;
            }
        });
        SortRun sort(folders.drives, folders.plan(move ? SortMode::Move : SortMode::Copy));
        SortProgressBoard board;
        sort.watch({&board, &cancel});
        QVERIFY(!sort.run());
        runtime::testing::setCopyPieceHook({});
        QVERIFY(sort.cancelled());
        QVERIFY(!sort.failure().has_value());

        const QStringList sorted = folders.targets();
        QVERIFY2(sorted.size() <= kFailingFile, qPrintable(QString::number(sorted.size())));
        QCOMPARE(sorted, firstNames(sorted.size()));
        folders.verifySorted(sorted.size(), move);
        if (QTest::currentTestFailed()) {
            return;
        }
    }
}

QTEST_MAIN(SortRunTest)
#include "tst_sort_run.moc"
