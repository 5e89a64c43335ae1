// The drive table's view of the host: the mount table as the kernel writes it, what each kind of
// file system can do, which mounts are the user's volumes and what each is called, the home folder
// without HOME, which folders' file systems may hang, and a look at a share that never answers.
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/drives/file_system_kinds.h"
#include "runtime/files/drives/folder_answering.h"
#include "runtime/files/drives/mount_table.h"
#include "runtime/files/drives/reachable_volumes.h"
#include "runtime/files/drives/volume_names.h"
#include "runtime/files/folders/bounded_probe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <linux/magic.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace runtime;
using namespace Qt::StringLiterals;

// Makes the enum known to Qt's meta-type system, through which addColumn, newRow and QFETCH hand
// the values of the "answering" column to the test.
Q_DECLARE_METATYPE(runtime::Answering)

namespace {

// Volumes as "mount point|name", for a comparison that shows what differs.
QStringList described(const std::vector<Volume>& volumes)
{
    QStringList lines;
    // The order of the volumes is kept, so comparing these lines also checks the order in which
    // they were returned.
    for (const Volume& volume : volumes) {
        lines << QString::fromUtf8(volume.mountPoint) + u'|' + volume.name;
    }
    return lines;
}

// What a kind can do, in words, for a comparison that shows what differs.
QStringList abilities(const FileSystemKind& kind)
{
    // Words come out in the order of this table, so the expected lists must be written in the same
    // order. A question about a kind that has no entry here is not checked by any row.
    const std::pair<bool, const char*> all[] = {
        {kind.answersPromptly(), "answers promptly"},
        {kind.modesMadeUp(), "modes made up"},
        {kind.keepsNamesLoosely(), "names kept loosely"},
        {kind.flushesBeforeNaming(), "flush before naming"},
        {kind.seesEveryLease(), "leases seen"},
        {kind.onNetwork(), "network"},
        {kind.inMemory(), "memory"},
        {kind.holdsKernelFiles(), "kernel files"},
        {!kind.mayHoldUnnamedFiles(), "no unnamed files"},
        {kind.servesOneRequestAtATime(), "one request at a time"},
        {kind.keepsTimesOnlySetAfterClose(), "times kept only set after close"},
        {kind.carriesAllOnOneConnection(), "one connection"},
        {kind.takesSentPagesInSmallRequests(), "written from a buffer"},
        {kind.isUsersShare(), "user's share"},
    };
    QStringList words;
    for (const auto& [can, word] : all) {
        if (can) {
            words << QString::fromLatin1(word);
        }
    }
    return words;
}

// In order: the folders under which volumes are mounted, the user's home, and the folder where
// GVFS shows its shares. The rows below are written for exactly these places, so a change here
// changes which mounts are expected.
const VolumePlaces kPlaces{{"/media", "/run/media", "/mnt"}, "/home/anna", "/run/user/1000/gvfs"};

}  // namespace

// The tests of parsing, kinds, volumes and share names work on literal mount lines and names, so
// they need no such mounts on the machine. The others use real folders, the real password database
// or real threads, and some skip themselves where the machine does not offer what they need.
class DrivesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsesMountInfo_data();
    void parsesMountInfo();
    void tellsWhatEachFileSystemCanDo_data();
    void tellsWhatEachFileSystemCanDo();
    void findsTheUsersVolumes_data();
    void findsTheUsersVolumes();
    void namesGvfsShares_data();
    void namesGvfsShares();
    void homeComesFromThePasswordDatabaseWithoutHome_data();
    void homeComesFromThePasswordDatabaseWithoutHome();
    void tellsTheFoldersThatMayHang_data();
    void tellsTheFoldersThatMayHang();
    void localDriveIsLookedAtOnTheCallersThread();
    void shareThatNeverAnswersIsNotWaitedFor();
};

void DrivesTest::parsesMountInfo_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("mountPoint");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<uint>("major");
    QTest::addColumn<uint>("minor");

    // The device number is the third field, the mount point the fifth, and the type and source
    // follow the lone hyphen. Here "8:17" has to come out as major 8 and minor 17.
    QTest::newRow("a device")
        << QByteArray("36 25 8:17 / /media/anna/STICK rw,nosuid shared:1 - exfat /dev/sdb1 rw")
        << QByteArray("/media/anna/STICK") << QByteArray("exfat") << QByteArray("/dev/sdb1") << 8u
        << 17u;
    // With no optional fields the hyphen comes directly after the mount options, so the type
    // cannot be found by counting fields from the left.
    QTest::newRow("no optional fields")
        << QByteArray("40 25 0:52 / /mnt/srv rw - fuse.sshfs anna@nas:/data rw,user_id=0")
        << QByteArray("/mnt/srv") << QByteArray("fuse.sshfs") << QByteArray("anna@nas:/data") << 0u
        << 52u;
    // Three optional fields push the hyphen further right than in the rows above, yet the type and
    // source must still be those that follow it.
    QTest::newRow("several optional fields")
        << QByteArray(
               "41 25 0:53 / /mnt/nfs rw shared:7 master:3 propagate_from:2 - nfs4 "
               "nas:/export rw,vers=4.2")
        << QByteArray("/mnt/nfs") << QByteArray("nfs4") << QByteArray("nas:/export") << 0u << 53u;
    // The kernel writes a space, tab, newline and backslash as octal escapes.
    QTest::newRow("escapes")
        << QByteArray(
               "42 25 0:54 / /media/anna/My\\040Disk\\011\\012\\134x rw - cifs "
               "//nas/my\\040docs rw")
        << QByteArray("/media/anna/My Disk\t\n\\x") << QByteArray("cifs")
        << QByteArray("//nas/my docs") << 0u << 54u;
    // An escape is a backslash with three octal digits. "\b" has no digit and "\04" only two
    // before the text ends, so both must be kept as they stand and nothing may be read past the
    // end.
    QTest::newRow("a backslash not starting an escape")
        << QByteArray("43 25 0:55 / /mnt/a\\b\\04 rw - fuse.rclone gdrive: rw")
        << QByteArray("/mnt/a\\b\\04") << QByteArray("fuse.rclone") << QByteArray("gdrive:") << 0u
        << 55u;
}

void DrivesTest::parsesMountInfo()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, mountPoint);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, source);
    QFETCH(uint, major);
    QFETCH(uint, minor);
    // Surrounded by a line cut short and an empty one, which are not mounts.
    const std::vector<MountEntry> mounts = parseMountInfo("22 1 0:21 / /proc rw\n" + line + "\n\n");
    // Besides checking that the broken lines were dropped, this guards the uses of mounts[0]
    // below, since a failed QCOMPARE leaves the function.
    QCOMPARE(mounts.size(), std::size_t(1));
    QCOMPARE(mounts[0].mountPoint, mountPoint);
    QCOMPARE(mounts[0].fsType, type);
    QCOMPARE(mounts[0].source, source);
    // The two numbers are compared as one device number built with makedev, the form in which stat
    // also reports a file's device.
    QCOMPARE(mounts[0].device, makedev(major, minor));
}

void DrivesTest::tellsWhatEachFileSystemCanDo_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<long>("magic");  // what statfs gives for a file there
    QTest::addColumn<QStringList>("abilities");
    // These lists are shared by several rows and keep the order of the table in abilities(); a
    // word put elsewhere would fail the comparison although the set is right.
    const QStringList local{u"answers promptly"_s, u"leases seen"_s};
    const QStringList stick{u"answers promptly"_s,    u"modes made up"_s, u"names kept loosely"_s,
                            u"flush before naming"_s, u"leases seen"_s,   u"no unnamed files"_s};
    // These are local disks too, but served by a FUSE program. Unlike the same formats in the
    // kernel, they are not counted on to answer promptly or to show every lease.
    const QStringList fuseDriver{u"modes made up"_s, u"names kept loosely"_s,
                                 u"flush before naming"_s, u"one request at a time"_s,
                                 u"written from a buffer"_s};
    const QStringList kernelShare{u"network"_s, u"no unnamed files"_s, u"user's share"_s};
    QTest::newRow("ext4") << QByteArray("29 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw")
                          << long(EXT4_SUPER_MAGIC) << local;
    // Its files' device numbers are the subvolume's, of no block device.
    QTest::newRow("btrfs subvolume")
        << QByteArray("30 29 0:33 /@home /home rw shared:2 - btrfs /dev/sda2 rw,subvol=/@home")
        << long(BTRFS_SUPER_MAGIC) << local;
    QTest::newRow("xfs on device-mapper")
        << QByteArray("31 29 253:0 / /srv rw shared:3 - xfs /dev/mapper/vg-srv rw")
        << long(XFS_SUPER_MAGIC) << local;
    // Memory differs from a local disk in one word only, so the copies can tell it apart without
    // losing the rest.
    QTest::newRow("tmpfs") << QByteArray("32 29 0:25 / /dev/shm rw shared:4 - tmpfs tmpfs rw")
                           << long(TMPFS_MAGIC)
                           << QStringList{u"answers promptly"_s, u"leases seen"_s, u"memory"_s};
    QTest::newRow("vfat stick")
        << QByteArray("40 29 8:17 / /media/anna/STICK rw - vfat /dev/sdb1 rw,uid=1000")
        << long(MSDOS_SUPER_MAGIC) << stick;
    QTest::newRow("exfat in the kernel")
        << QByteArray("41 29 8:33 / /media/anna/CARD rw - exfat /dev/sdc1 rw,uid=1000")
        << long(EXFAT_SUPER_MAGIC) << stick;
    // The number is written out for this kind, while the other rows use the names from
    // linux/magic.h.
    QTest::newRow("ntfs3 in the kernel")
        << QByteArray("42 29 8:49 / /media/anna/DISK rw - ntfs3 /dev/sdd1 rw,uid=1000")
        << 0x7366746eL << stick;
    // From here on, statfs gives the same number for each FUSE row, whatever the program behind
    // it. That number alone cannot tell exfat-fuse from sshfs, so the device number is needed to
    // find the mount and its type.
    QTest::newRow("exfat through exfat-fuse")
        << QByteArray("43 29 0:45 / /media/anna/CARD rw - fuseblk /dev/sdc1 rw,user_id=0")
        << long(FUSE_SUPER_MAGIC) << fuseDriver;
    // The type carries a subtype after the dot here and none in the row above, but both must be
    // recognised as the same sort of disk driver.
    QTest::newRow("ntfs-3g")
        << QByteArray("44 29 0:46 / /media/anna/DISK rw - fuseblk.ntfs-3g /dev/sdd1 rw,user_id=0")
        << long(FUSE_SUPER_MAGIC) << fuseDriver;
    QTest::newRow("sshfs")
        << QByteArray("45 29 0:50 / /home/anna/nas rw - fuse.sshfs anna@nas:/srv rw,user_id=1000")
        << long(FUSE_SUPER_MAGIC)
        << QStringList{u"network"_s, u"one connection"_s, u"written from a buffer"_s,
                       u"user's share"_s};
    // rclone differs from sshfs in one point only: it is not bound to a single connection.
    QTest::newRow("rclone")
        << QByteArray("46 29 0:51 / /home/anna/gdrive rw - fuse.rclone gdrive: rw,user_id=1000")
        << long(FUSE_SUPER_MAGIC)
        << QStringList{u"network"_s, u"written from a buffer"_s, u"user's share"_s};
    // GVFS's own mount is on the network but is not itself a user's share. The shares are the
    // folders inside it, which findsTheUsersVolumes covers.
    QTest::newRow("GVFS's own mount")
        << QByteArray("47 29 0:52 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw")
        << long(FUSE_SUPER_MAGIC)
        << QStringList{u"network"_s, u"times kept only set after close"_s,
                       u"written from a buffer"_s};
    QTest::newRow("the document portal")
        << QByteArray("48 29 0:53 / /run/user/1000/doc rw - fuse.portal portal rw")
        << long(FUSE_SUPER_MAGIC) << QStringList{u"written from a buffer"_s};
    // A FUSE program that is not recognised may still be the user's own, so it counts as a user's
    // share, yet nothing is claimed about its speed or about a network.
    QTest::newRow("a FUSE kind not known")
        << QByteArray("49 29 0:54 / /home/anna/vault rw - fuse.gocryptfs /home/anna/.v rw")
        << long(FUSE_SUPER_MAGIC) << QStringList{u"written from a buffer"_s, u"user's share"_s};
    QTest::newRow("nfs4") << QByteArray("50 29 0:60 / /mnt/data rw - nfs4 nas:/export/data rw")
                          << long(NFS_SUPER_MAGIC) << kernelShare;
    QTest::newRow("cifs") << QByteArray("51 29 0:61 / /mnt/share rw - cifs //nas/share rw")
                          << long(CIFS_SUPER_MAGIC) << kernelShare;
    QTest::newRow("proc") << QByteArray("22 29 0:21 / /proc rw - proc proc rw")
                          << long(PROC_SUPER_MAGIC) << QStringList{u"kernel files"_s};
    QTest::newRow("sysfs") << QByteArray("23 29 0:22 / /sys rw - sysfs sysfs rw")
                           << long(SYSFS_MAGIC) << QStringList{u"kernel files"_s};
    // A container's root: local, but an overlay may be of anything, and has no device.
    QTest::newRow("overlay")
        << QByteArray("60 59 0:40 / / rw - overlay overlay rw,lowerdir=/l,upperdir=/u")
        << long(OVERLAYFS_SUPER_MAGIC) << QStringList{u"answers promptly"_s};
    // Nothing is claimed for a kind that is not recognised. Its list is empty, which also means
    // that it may hold unnamed files, because that entry in abilities() is the negated one.
    QTest::newRow("a kind not known")
        << QByteArray("61 29 0:62 / /mnt/host rw - 9p hostshare rw,trans=virtio")
        << long(V9FS_MAGIC) << QStringList{};
}

// Told alike by the mount table's name and by statfs's number, as the drive list and the copies
// tell them.
void DrivesTest::tellsWhatEachFileSystemCanDo()
{
    QFETCH(QByteArray, line);
    QFETCH(long, magic);
    QFETCH(QStringList, abilities);
    const std::vector<MountEntry> mounts = parseMountInfo(line);
    QCOMPARE(mounts.size(), std::size_t(1));
    // The leading colons are needed because the list fetched above has the same name and hides the
    // function inside this scope.
    QCOMPARE(::abilities(FileSystemKind::of(mounts[0])), abilities);
    const FileSystemKinds kinds(mounts);
    // The second way starts from what a copy knows about a file, the statfs number and the device.
    // It must give the same words as the mount entry did, or the drive list and the copies would
    // treat one disk differently.
    QCOMPARE(::abilities(kinds.numbered(magic, mounts[0].device)), abilities);
}

// The kernel's NFS and SMB clients cannot be started on the test machines (their kernels have
// none), so those mounts are known here only from their mountinfo lines.
void DrivesTest::findsTheUsersVolumes_data()
{
    QTest::addColumn<QByteArray>("mountInfo");
    QTest::addColumn<QByteArrayList>("gvfsShares");
    QTest::addColumn<QStringList>("expected");

    // Several of these come close to qualifying: /mnt/ram lies in a mount folder but is memory,
    // and /boot/efi is a vfat partition but lies outside the places shown. None may be listed.
    const QByteArray system =
        "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "21 20 0:20 / /proc rw - proc proc rw\n"
        "22 20 0:21 / /sys rw - sysfs sysfs rw\n"
        "23 22 0:22 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
        "24 20 0:23 / /run rw - tmpfs tmpfs rw\n"
        "25 20 0:24 / /var/lib/docker/overlay2/abc/merged rw - overlay overlay rw\n"
        "26 20 7:3 / /snap/core/123 ro - squashfs /dev/loop3 ro\n"
        "27 24 0:25 / /run/user/1000/doc rw - fuse.portal portal rw\n"
        "28 20 0:26 / /mnt/ram rw - tmpfs tmpfs rw\n"
        "29 20 8:2 / /boot/efi rw - vfat /dev/sda2 rw\n";
    QTest::newRow("the system's own mounts") << system << QByteArrayList() << QStringList();
    // A label is found by the real path of the device node; /dev/null stands for one that exists.
    QTest::newRow("devices in the mount folders")
        << QByteArray(
               "30 20 8:17 / /media/anna/0A1B rw - exfat /dev/null rw\n"
               "31 20 8:33 / /mnt rw - ext4 /dev/sdc1 rw\n"
               "32 20 8:49 / /home/anna/disk rw - ext4 /dev/sdd1 rw\n")
        << QByteArrayList() << QStringList{u"/media/anna/0A1B|STICK"_qs, u"/mnt|mnt"_qs};
    // A share is named by the last part of its path and its server: "nas:/export/photos" gives
    // "photos на nas", and the closing slash of "/data/" is ignored. "nas:/" has no last part, so
    // the server alone is used. An sshfs source loses its path, and a local source such as
    // /home/anna/Pictures gives its last part. The result is sorted by mount point with capitals
    // first, so Share comes before gdrive whatever the order of the lines.
    QTest::newRow("network and FUSE mounts")
        << QByteArray(
               "40 20 0:40 / /mnt/srv rw - fuse.sshfs anna@nas:/data rw\n"
               "41 20 0:41 / /home/anna/gdrive rw - fuse.rclone gdrive: rw\n"
               "42 20 0:42 / /mnt/nfs rw - nfs nas:/export/photos rw\n"
               "43 20 0:43 / /media/anna/data rw - nfs4 [fe80::1]:/data/ rw\n"
               "44 20 0:44 / /home/anna/Share rw - cifs //nas/Общие rw\n"
               "45 20 0:45 / /run/media/anna/x rw - smb3 //nas/docs/2024 rw\n"
               "46 20 0:46 / /mnt/root rw - nfs nas:/ rw\n"
               "47 20 0:47 / /mnt/zip rw - fuse.fuse-zip fuse-zip rw\n"
               "48 20 0:48 / /mnt/pics rw - fuse.rclone /home/anna/Pictures rw\n")
        << QByteArrayList()
        << QStringList{u"/home/anna/Share|Общие на nas"_qs,
                       u"/home/anna/gdrive|gdrive"_qs,
                       u"/media/anna/data|data на [fe80::1]"_qs,
                       u"/mnt/nfs|photos на nas"_qs,
                       u"/mnt/pics|Pictures"_qs,
                       u"/mnt/root|nas"_qs,
                       u"/mnt/srv|anna@nas"_qs,
                       u"/mnt/zip|zip"_qs,
                       u"/run/media/anna/x|2024 на nas"_qs};
    // Four ways to fall outside: a folder that is not among the places, a hidden folder below
    // home, the home folder itself, and /home/annabel, which begins with the same letters as
    // /home/anna but is not below it. The last fails if paths are compared without regard to the
    // slash.
    QTest::newRow("not in the places shown")
        << QByteArray(
               "50 20 0:50 / /srv/backup rw - fuse.sshfs anna@nas:/ rw\n"
               "51 20 0:51 / /home/anna/.cache/x rw - fuse.sshfs anna@nas:/ rw\n"
               "52 20 0:52 / /home/anna rw - nfs4 nas:/home/anna rw\n"
               "53 20 0:53 / /home/annabel/srv rw - fuse.sshfs anna@nas:/ rw\n")
        << QByteArrayList() << QStringList();
    // The later mount at a place is the one users see, so "new" wins over "old". At /mnt/tmp the
    // later one is a tmpfs, and the place disappears altogether: the hidden sshfs must not come
    // back once the tmpfs is left out.
    QTest::newRow("a mount hidden by a later one at its place")
        << QByteArray(
               "60 20 0:60 / /mnt/srv rw - fuse.sshfs anna@old:/ rw\n"
               "61 20 0:61 / /mnt/srv rw - fuse.sshfs anna@new:/ rw\n"
               "62 20 0:62 / /mnt/tmp rw - fuse.sshfs anna@nas:/ rw\n"
               "63 20 0:63 / /mnt/tmp rw - tmpfs tmpfs rw\n")
        << QByteArrayList() << QStringList{u"/mnt/srv|anna@new"_qs};
    // This line makes the shares count. The mount itself is not among the expected volumes, only
    // the folders inside it.
    const QByteArray gvfs =
        "70 24 0:70 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000\n";
    // Each share's mount point is the GVFS folder joined with the share's own folder name. The
    // shares are given as smb, then sftp, and expected the other way round, sorted by path.
    QTest::newRow("GVFS shares")
        << gvfs
        << QByteArrayList{"smb-share:port=4445,server=127.0.0.1,share=share",
                          "sftp:host=nas,user=anna"}
        << QStringList{u"/run/user/1000/gvfs/sftp:host=nas,user=anna|anna@nas"_qs,
                       u"/run/user/1000/gvfs/smb-share:port=4445,server=127.0.0.1,share=share|"
                       u"share на 127.0.0.1"_qs};
    // A share name alone is not enough: with no GVFS mount in the table, the folder is an ordinary
    // one and its contents are not volumes.
    QTest::newRow("GVFS's folder while GVFS is not mounted there")
        << QByteArray() << QByteArrayList{"sftp:host=nas"} << QStringList();
}

void DrivesTest::findsTheUsersVolumes()
{
    QFETCH(QByteArray, mountInfo);
    QFETCH(QByteArrayList, gvfsShares);
    QFETCH(QStringList, expected);
    // The labels are keyed by device path, so only the first device row can get the name STICK.
    // The mount at /mnt has no label and takes the last part of its own path.
    const QHash<QByteArray, QString> labels{{"/dev/null", u"STICK"_qs}};
    // The column holds a Qt list because test data does so readily; the function takes a
    // std::vector, so the names are copied over.
    const std::vector<QByteArray> shares(gvfsShares.begin(), gvfsShares.end());
    QCOMPARE(described(reachableVolumes(parseMountInfo(mountInfo), kPlaces, labels, shares)),
             expected);
}

void DrivesTest::namesGvfsShares_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QString>("name");

    QTest::newRow("smb share") << QByteArray("smb-share:server=nas,share=photos")
                               << u"photos на nas"_qs;
    // The share's name is percent-encoded UTF-8 and has to be decoded. The domain, port and user
    // are present but take no part in the name.
    QTest::newRow("smb share, escaped, with port and user")
        << QByteArray(
               "smb-share:domain=WG,port=4445,server=nas,share=%D0%9E%D0%B1%D1%89%D0%B8%D0%"
               "B5%20%D0%BF%D0%B0%D0%BF%D0%BA%D0%B8,user=anna")
        << u"Общие папки на nas"_qs;
    QTest::newRow("smb server") << QByteArray("smb-server:server=nas") << u"nas"_qs;
    // The decoded prefix is /export/data, and only its last part is used, as for an NFS mount made
    // by the kernel.
    QTest::newRow("nfs") << QByteArray("nfs:host=nas,prefix=%2Fexport%2Fdata") << u"data на nas"_qs;
    // The decoded prefix is a single slash with no last part, so the server stands alone and the
    // joining word is left out.
    QTest::newRow("nfs root") << QByteArray("nfs:host=nas,prefix=%2F") << u"nas"_qs;
    // For sftp the user goes in front of the host; the port does not appear in the name.
    QTest::newRow("sftp with user")
        << QByteArray("sftp:host=nas,port=2222,user=anna") << u"anna@nas"_qs;
    QTest::newRow("sftp without user") << QByteArray("sftp:host=nas") << u"nas"_qs;
    // The encoded sign in the user's name is decoded, so the result rightly holds two of them:
    // "anna@mail" is the user and "cloud.example" the host.
    QTest::newRow("webdav") << QByteArray("dav:host=cloud.example,ssl=true,user=anna%40mail")
                            << u"anna@mail@cloud.example"_qs;
    // With no host to name it by, the whole folder name is shown, only decoded.
    QTest::newRow("no host") << QByteArray("mtp:device=Phone%20X") << u"mtp:device=Phone X"_qs;
}

void DrivesTest::namesGvfsShares()
{
    QFETCH(QByteArray, folder);
    QFETCH(QString, name);
    QCOMPARE(gvfsShareName(folder), name);
}

void DrivesTest::homeComesFromThePasswordDatabaseWithoutHome_data()
{
    QTest::addColumn<bool>("unset");
    // Unset and empty are different states of the environment, and code that checks for only one
    // of them would take the other for a real home folder.
    QTest::newRow("HOME unset") << true;
    QTest::newRow("HOME empty") << false;
}

void DrivesTest::homeComesFromThePasswordDatabaseWithoutHome()
{
    QFETCH(bool, unset);
    const passwd* user = getpwuid(getuid());
    // The entry can be missing, or name no folder. There is then nothing to compare with, so the
    // test is skipped and not failed.
    if (user == nullptr || user->pw_dir == nullptr || QByteArray(user->pw_dir).isEmpty()) {
        QSKIP("this user has no home folder in the password database");
    }
    // getpwuid returns memory that a later lookup may overwrite, and forHost is expected to look
    // the user up again, so the path is copied first.
    const QByteArray home(user->pw_dir);
    const QByteArray saved = qgetenv("HOME");
    unset ? qunsetenv("HOME") : qputenv("HOME", QByteArray());
    const DriveTable drives = DriveTable::forHost();
    // HOME is put back before the first check. A failed check leaves the function at once, and the
    // tests after it would otherwise run with the changed variable.
    qputenv("HOME", saved);
    const Drive* drive = drives.find(u'H');
    QVERIFY(drive != nullptr);
    QCOMPARE(drive->root, home);
    // The drive is named after the last part of the path, so a home of /home/anna gives "anna".
    QCOMPARE(drive->volumeName, QFile::decodeName(home).section(u'/', -1));
}

// Mounts are "place kind", the place below a folder holding plain/, share/inner/, a link nas to
// share and a link local to plain; the host's root is an ext4 mount unless a row leaves it out.
void DrivesTest::tellsTheFoldersThatMayHang_data()
{
    QTest::addColumn<bool>("rootMounted");
    QTest::addColumn<QByteArrayList>("mounts");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<Answering>("answering");

    QTest::newRow("local disk") << true << QByteArrayList{} << QByteArray("plain")
                                << Answering::Promptly;
    QTest::newRow("memory") << true << QByteArrayList{"share tmpfs"} << QByteArray("share")
                            << Answering::Promptly;
    // One row is made for each kind, all mounted at the same place. The last one stands for any
    // type not on a list of known kinds: it must be taken for one that may hang.
    for (const char* kind :
         {"nfs", "nfs4", "cifs", "smb3", "9p", "ceph", "fuse", "fuse.sshfs", "fuse.rclone",
          "fuse.gvfsd-fuse", "fuseblk", "autofs", "kind not known"}) {
        QTest::newRow(kind) << true << QByteArrayList{QByteArray("share ") + kind}
                            << QByteArray("share") << Answering::MayHang;
    }
    // The folder is not a mount point itself, so the mount that holds it has to be found further
    // up its path.
    QTest::newRow("below a share's root")
        << true << QByteArrayList{"share nfs4"} << QByteArray("share/inner") << Answering::MayHang;
    // The inner mount is local, but the way to it leads through the share, and walking that path
    // can already hang.
    QTest::newRow("a local mount below a share")
        << true << QByteArrayList{"share nfs4", "share/inner ext4"} << QByteArray("share/inner")
        << Answering::MayHang;
    // This row and the next differ only in the order of the two mounts. The later one covers the
    // earlier, so it alone decides the answer.
    QTest::newRow("a share mounted over a local mount")
        << true << QByteArrayList{"share ext4", "share cifs"} << QByteArray("share")
        << Answering::MayHang;
    QTest::newRow("a local mount over a share")
        << true << QByteArrayList{"share cifs", "share ext4"} << QByteArray("share")
        << Answering::Promptly;
    QTest::newRow("a link into a share")
        << true << QByteArrayList{"share nfs4"} << QByteArray("nas/inner") << Answering::MayHang;
    QTest::newRow("a link to a local folder")
        << true << QByteArrayList{"share nfs4"} << QByteArray("local") << Answering::Promptly;
    // The text of this path begins with a local folder, but it ends up in the share. The answer
    // must be for the place reached and not for how the path begins.
    QTest::newRow("a way back up into a share")
        << true << QByteArrayList{"share nfs4"} << QByteArray("plain/../share")
        << Answering::MayHang;
    // A folder that cannot be found cannot be placed on any mount, so the cautious answer is
    // expected, even though the root is local.
    QTest::newRow("a folder that is not there")
        << true << QByteArrayList{} << QByteArray("gone") << Answering::MayHang;
    // No entry in the table holds the folder, so nothing is known about it, and the unknown counts
    // as something that may hang.
    QTest::newRow("a mount table without the root")
        << false << QByteArrayList{} << QByteArray("plain") << Answering::MayHang;
}

void DrivesTest::tellsTheFoldersThatMayHang()
{
    QFETCH(bool, rootMounted);
    QFETCH(QByteArrayList, mounts);
    QFETCH(QByteArray, folder);
    QFETCH(Answering, answering);
    const QTemporaryDir top;
    QVERIFY(top.isValid());
    const QDir dir(top.path());
    QVERIFY(dir.mkpath(QStringLiteral("plain")) && dir.mkpath(QStringLiteral("share/inner")));
    // This link holds a full path and the next one a relative path, so both ways of writing a link
    // target are followed.
    QVERIFY(
        QFile::link(dir.filePath(QStringLiteral("share")), dir.filePath(QStringLiteral("nas"))));
    QVERIFY(QFile::link(QStringLiteral("plain"), dir.filePath(QStringLiteral("local"))));
    // Mount points are real paths, and the temporary folder may itself be reached through a link.
    // Without the canonical path the mounts set up here might not match the folder once its links
    // are resolved.
    const QByteArray place = QFile::encodeName(dir.canonicalPath()) + '/';

    std::vector<MountEntry> table;
    if (rootMounted) {
        table.push_back({"/", "ext4", "/dev/vda1", makedev(8, 1)});
    }
    for (const QByteArray& mount : mounts) {
        // Only the first space divides place from kind, so "share kind not known" gives the place
        // "share" and the type "kind not known".
        const qsizetype space = mount.indexOf(' ');
        // Entries are added in the order of the row, which stands for the order of mounting. The
        // source and the device number are the same throughout, so only the place and the type can
        // decide the result.
        table.push_back({place + mount.first(space), mount.sliced(space + 1), "server:/", 0});
    }
    // The table is passed in, so the answer rests on these made-up mounts. The folders and links
    // themselves are real and are looked up on disk.
    QCOMPARE(answeringOf(place + folder, table), answering);
}

// A refresh tick asks whether the drive is ready: a thread for each look at a local disk would
// cost the tick ten times the look.
void DrivesTest::localDriveIsLookedAtOnTheCallersThread()
{
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray root = QFile::encodeName(folder.path());
    // Without a table the host's own mounts are asked. Where the temporary folder may hang, a look
    // on another thread would be correct, so there is nothing to test.
    if (answeringOf(root) != Answering::Promptly) {
        QSKIP("the temporary folder is not on a local disk");
    }
    DriveTable drives;
    drives.addDrive(u'D', root, QStringLiteral("local"));
    QVERIFY(drives.isReady(u'D'));
    const Drive* drive = drives.find(u'D');
    // The look returns the id of the thread it runs on, and equality with the caller's id shows
    // that no other thread was used. The value is wrapped in an optional because run also has to
    // be able to report that no answer came.
    QCOMPARE(drive->probe.run([] { return std::this_thread::get_id(); }),
             std::optional(std::this_thread::get_id()));
}

// A look that waits for ever stands for a share whose server froze: the caller is let go after
// the bound, and while that look still waits, the next is not even begun.
void DrivesTest::shareThatNeverAnswersIsNotWaitedFor()
{
    // Holds the stuck look in place until the test lets it go. The mutex guards open and also the
    // started counter outside the struct.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    // The look keeps its own share of the gate, because its thread can still be waiting on it
    // after the caller has been let go.
    auto gate = std::make_shared<Gate>();
    const BoundedProbe probe(Answering::MayHang, std::chrono::milliseconds(100));
    int started = 0;
    const auto look = [gate, &started] {
        std::unique_lock lock(gate->mutex);
        ++started;
        // The wait releases the mutex, which is what lets the test lock it below while the look is
        // stuck. The condition sends the thread back to waiting if it wakes before the gate is
        // open.
        gate->opened.wait(lock, [&] { return gate->open; });
        return true;
    };
    // The first call begins the look and gives up after the 100 ms bound; an empty optional means
    // there was no answer.
    QCOMPARE(probe.run(look), std::optional<bool>());
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(probe.run(look), std::optional<bool>());
    // A second look that was begun and waited for would take the full 100 ms. Returning sooner
    // shows that the call was turned away at once.
    QVERIFY(waited.elapsed() < 100);
    {
        const std::lock_guard lock(gate->mutex);
        // The count is read under the lock because the look's thread writes it. It is still 1, so
        // the second look was never begun.
        QCOMPARE(started, 1);
        gate->open = true;
    }
    // The lock is released before this call, so the woken look can take the mutex straight away.
    // It finishes on its own thread a moment later, and until then run still gives an empty
    // answer, which is why the last comparison is repeated until it holds.
    gate->opened.notify_all();
    // Once the stuck look is answered, looks are made again.
    QTRY_COMPARE(probe.run([] { return 7; }), std::optional<int>(7));
}

// No test here needs an application object: there are no widgets, and the waits do not depend on a
// main event loop.
QTEST_APPLESS_MAIN(DrivesTest)
#include "tst_drives.moc"
