// What arrives is the file that was sorted: through the window, between real sticks and disks,
// the copy keeps the source's real permissions, its ACL and user attributes where the target
// holds them, and its data before its name; hard-linked sources move whole. A name that a stick
// does not keep is tried on FAT32 itself, in tst_fat32_stick.
#include "form_fixture.h"
#include "real_media.h"

#include "runtime/files/copy/naming_flush.h"
#include "runtime/files/errors/unique_fd.h"

#include <QDir>
#include <QPushButton>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>

using real_media::LoopImage;

namespace {

// Where a side of a sort lives: the host's own disk (C:), or a real file system mounted below it.
enum class Medium { Host, Ext4Acl, Exfat, Ntfs, Sshfs };

// A medium mounted (or not) below C:, kept until the test ends.
struct MountedMedium {
    std::unique_ptr<LoopImage> image;
    std::unique_ptr<real_media::SshfsShare> share;
    QString relative;  // its folder below the fixture's, "c/one/mnt"
};

MountedMedium mount(FormFixture& fixture, Medium medium, const QString& name, QString* failure)
{
    MountedMedium mounted;
    const QString folder = u"c/"_qs + name;
    fixture.makeFolder(folder);
    if (medium == Medium::Host) {
        mounted.relative = folder;
        return mounted;
    }
    mounted.relative = folder + u"/mnt"_qs;
    if (medium == Medium::Sshfs) {
        mounted.share = real_media::SshfsShare::start(fixture.hostPath(folder), failure);
        return mounted;
    }
    const LoopImage::Kind kind = medium == Medium::Exfat  ? LoopImage::Kind::Exfat
                                 : medium == Medium::Ntfs ? LoopImage::Kind::Ntfs
                                                          : LoopImage::Kind::Ext4;
    const QString options = medium == Medium::Ext4Acl ? u"acl,user_xattr"_qs : u"uid=0,gid=0"_qs;
    mounted.image =
        LoopImage::make(kind, fixture.hostPath(folder), 64, u"STICK"_qs, options, failure);
    return mounted;
}

bool ready(const MountedMedium& mounted)
{
    return !mounted.relative.endsWith(u"/mnt"_qs) || mounted.image || mounted.share;
}

// The Windows-form folder of a path below the fixture's "c".
QString windowsFolder(const QString& relative)
{
    QString inside = relative.mid(2);
    return u"C:\\"_qs + inside.replace(u'/', u'\\');
}

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished();
    return QString::fromLocal8Bit(process.readAll());
}

mode_t permissions(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

QByteArray attribute(const QString& path, const char* name)
{
    char value[256];
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    return size < 0 ? QByteArray() : QByteArray(value, size);
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

class ArrivingFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepsWhatTheSourceReallyHas_data();
    void keepsWhatTheSourceReallyHas();
    void namesOnlyWhatIsOnTheStick_data();
    void namesOnlyWhatIsOnTheStick();
    void movesEveryHardLinkOfAFile();
};

void ArrivingFilesTest::keepsWhatTheSourceReallyHas_data()
{
    QTest::addColumn<Medium>("from");
    QTest::addColumn<Medium>("to");
    QTest::addColumn<bool>("move");
    QTest::addColumn<int>("mode");         // the copy's
    QTest::addColumn<bool>("aclKept");     // user 1234 may read and write the copy through it
    QTest::addColumn<bool>("originKept");  // the user.xdg.origin.url attribute

    const int fresh = int(newFileMode());
    // A stick's driver shows every file with one mode of its own making.
    QTest::newRow("move from NTFS")
        << Medium::Ntfs << Medium::Host << true << fresh << false << true;
    QTest::newRow("copy from exFAT")
        << Medium::Exfat << Medium::Host << false << fresh << false << false;
    // 0640 and an entry for user 1234: the group bits the source shows (0660) are the ACL's mask.
    QTest::newRow("move between ext4 disks with ACLs")
        << Medium::Ext4Acl << Medium::Ext4Acl << true << 0660 << true << true;
    QTest::newRow("copy between ext4 disks with ACLs")
        << Medium::Ext4Acl << Medium::Ext4Acl << false << 0660 << true << true;
    QTest::newRow("move onto a share without ACLs or attributes")
        << Medium::Ext4Acl << Medium::Sshfs << true << 0640 << false << false;
    QTest::newRow("move onto exFAT")
        << Medium::Ext4Acl << Medium::Exfat << true << -1 << false << false;
}

// Permissions made up by a stick's mount are not the file's; an ACL and the user's attributes
// are, where the target can hold them, and without the ACL the group gets what its own entry
// gives, not the mask.
void ArrivingFilesTest::keepsWhatTheSourceReallyHas()
{
    QFETCH(Medium, from);
    QFETCH(Medium, to);
    QFETCH(bool, move);
    QFETCH(int, mode);
    QFETCH(bool, aclKept);
    QFETCH(bool, originKept);
    const QString why = real_media::whyNot({"setfacl", "getfacl"});
    if (!why.isEmpty()) {
        QSKIP(qPrintable(why));
    }
    FormFixture fixture;
    QString failure;
    const MountedMedium source = mount(fixture, from, u"from"_qs, &failure);
    const MountedMedium target = mount(fixture, to, u"to"_qs, &failure);
    if (!ready(source) || !ready(target)) {
        QSKIP(qPrintable(failure));
    }
    const QString file = source.relative + u"/report.pdf"_qs;
    fixture.writeFile(file, "%PDF-1.4 the report");
    const QByteArray path = QFile::encodeName(fixture.hostPath(file));
    if (from == Medium::Ext4Acl) {
        QCOMPARE(::chmod(path.constData(), 0640), 0);
        QCOMPARE(run(u"setfacl"_qs, {u"-m"_qs, u"u:1234:rw"_qs, fixture.hostPath(file)}),
                 QString());
    }
    // ntfs-3g keeps user attributes as streams of the file; exfat-fuse keeps none.
    const QByteArray origin = "https://example.org/report.pdf";
    QCOMPARE(::setxattr(path.constData(), "user.xdg.origin.url", origin.constData(),
                        std::size_t(origin.size()), 0) == 0,
             from != Medium::Exfat);

    fixture.openSource(windowsFolder(source.relative));
    fixture.openTarget(windowsFolder(target.relative));
    fixture.select({u"report.pdf"_qs});
    fixture.form().ChkMsgKill->setChecked(move);
    fixture.form().cmd1->click();

    QCOMPARE(fixture.boxes.size(), std::size_t(0));
    const QString copy = fixture.hostPath(target.relative + u"/report.pdf"_qs);
    QCOMPARE(fixture.readFile(target.relative + u"/report.pdf"_qs),
             QByteArray("%PDF-1.4 the report"));
    QCOMPARE(fixture.exists(file), !move);
    if (mode >= 0) {
        QCOMPARE(QString::number(permissions(copy), 8), QString::number(mode, 8));
    }
    QCOMPARE(run(u"getfacl"_qs, {u"-c"_qs, u"-n"_qs, copy}).contains(u"user:1234:rw-"_qs), aclKept);
    QCOMPARE(attribute(copy, "user.xdg.origin.url"),
             originKept ? QByteArray("https://example.org/report.pdf") : QByteArray());
}

void ArrivingFilesTest::namesOnlyWhatIsOnTheStick_data()
{
    QTest::addColumn<Medium>("stick");
    QTest::addColumn<bool>("move");
    QTest::newRow("move onto exFAT") << Medium::Exfat << true;
    QTest::newRow("copy onto NTFS") << Medium::Ntfs << false;
}

// The hidden copies in the folder that another sort's removal of leftovers could take: those
// whose lock it would get.
QStringList unlockedHiddenCopies(const QString& folder)
{
    QStringList unlocked;
    const QStringList hidden =
        QDir(folder).entryList({u".velmora-*"_qs}, QDir::Files | QDir::Hidden);
    for (const QString& name : hidden) {
        const runtime::UniqueFd file(
            ::open(QFile::encodeName(folder + u'/' + name).constData(), O_RDONLY | O_CLOEXEC));
        struct flock whole {};
        whole.l_type = F_RDLCK;
        whole.l_whence = SEEK_SET;
        if (file.valid() && ::fcntl(file.get(), F_OFD_SETLK, &whole) == 0) {
            unlocked << name;
        }
    }
    return unlocked;
}

// A stick pulled out while the sort runs keeps no empty file under a real name: whenever a copy
// takes its name, its bytes are in the stick's image already, not only in the driver's or the
// kernel's buffers. The copies waiting for their names meanwhile stay locked, so that another
// sort into the stick never takes them for leftovers.
void ArrivingFilesTest::namesOnlyWhatIsOnTheStick()
{
    QFETCH(Medium, stick);
    QFETCH(bool, move);
    FormFixture fixture;
    QString failure;
    const MountedMedium target = mount(fixture, stick, u"stick"_qs, &failure);
    if (!ready(target)) {
        QSKIP(qPrintable(failure));
    }
    fixture.makeFolder(u"c/Photos"_qs);
    QStringList photos;
    for (int i = 1; i <= 8; ++i) {
        const QString name = u"DSC_%1.JPG"_qs.arg(i, 4, 10, QLatin1Char('0'));
        photos << name;
        fixture.writeFile(u"c/Photos/"_qs + name, ("<" + name.toLatin1() + ">").repeated(4096));
    }
    QStringList named;
    QStringList namedBeforeTheirBytes;
    QStringList unlockedWhileWaiting;
    runtime::testing::setNamingHook([&](runtime::testing::Naming stage, const QString& shown) {
        if (stage != runtime::testing::Naming::Before) {
            return;
        }
        const QString name = shown.section(u'\\', -1);
        named << name;
        unlockedWhileWaiting << unlockedHiddenCopies(fixture.hostPath(target.relative));
        QFile image(target.image->imageFile());
        if (!image.open(QIODevice::ReadOnly) ||
            !image.readAll().contains(("<" + name.toLatin1() + ">").repeated(64))) {
            namedBeforeTheirBytes << name;
        }
    });
    const auto unhook = qScopeGuard([] { runtime::testing::setNamingHook({}); });

    fixture.openSource(u"C:\\Photos"_qs);
    fixture.openTarget(windowsFolder(target.relative));
    fixture.select(photos);
    fixture.form().ChkMsgKill->setChecked(move);
    fixture.form().cmd1->click();

    QCOMPARE(fixture.boxes.size(), std::size_t(0));
    QCOMPARE(named, photos);
    QCOMPARE(namedBeforeTheirBytes, QStringList());
    QCOMPARE(unlockedWhileWaiting, QStringList());
}

// a.jpg and b.jpg are one file: deleting the first after its copy moves the file's change time,
// which is no change by another program.
void ArrivingFilesTest::movesEveryHardLinkOfAFile()
{
    FormFixture fixture;
    const QString memory = fixture.addMemoryDrive();
    fixture.makeFolder(u"c/Src"_qs);
    fixture.writeFile(u"c/Src/a.jpg"_qs, "one photo");
    QCOMPARE(::link(QFile::encodeName(fixture.hostPath(u"c/Src/a.jpg"_qs)).constData(),
                    QFile::encodeName(fixture.hostPath(u"c/Src/b.jpg"_qs)).constData()),
             0);
    fixture.writeFile(u"c/Src/c.jpg"_qs, "another");
    fixture.openSource(u"C:\\Src"_qs);
    fixture.openTarget(u"D:\\"_qs);
    fixture.select({u"a.jpg"_qs, u"b.jpg"_qs, u"c.jpg"_qs});
    fixture.form().ChkMsgKill->setChecked(true);
    fixture.form().cmd1->click();

    QCOMPARE(fixture.boxes.size(), std::size_t(0));
    for (const QString& name : {u"a.jpg"_qs, u"b.jpg"_qs, u"c.jpg"_qs}) {
        QVERIFY2(!fixture.exists(u"c/Src/"_qs + name), qPrintable(name));
        QVERIFY2(fixture.exists(memory + u'/' + name), qPrintable(name));
    }
    QCOMPARE(fixture.readFile(memory + u"/b.jpg"_qs), QByteArray("one photo"));
}

QTEST_MAIN(ArrivingFilesTest)
#include "tst_arriving_files.moc"
