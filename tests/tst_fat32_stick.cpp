// A FAT32 stick as the desktop mounts it (vfat with flush), pulled out in the middle of a sort:
// this kernel has no vfat and no device-mapper, so the window runs in a User-Mode Linux guest
// that sees the host's files through hostfs, the stick as its block device, and device-mapper's
// error target as the stick gone. The host side starts the guest; the guest side, the same
// binary, sorts through Form1 and looks at the stick once it is plugged in again.
#include "form_fixture.h"
#include "real_media.h"

#include "runtime/files/copy/naming_flush.h"

#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSortFailed = u"Ошибка при сортировке!"_qs;
const char kGuestFolder[] = "VELMORA_FAT32_GUEST";  // set in the guest: its shared folder
const QString kMapped = u"velmora-stick"_qs;
// The stick plugged in again: a mapping of its own, so that the old mount, which lets go of the
// pulled stick only lazily, never writes to it again, as it could not write to a stick unplugged.
const QString kMappedAgain = u"velmora-stick-again"_qs;
const QString kStickDevice = u"/dev/ubdb"_qs;
constexpr int kPhotos = 40;
constexpr int kPulledAfter = 8;
constexpr qint64 kPhotoBytes = 256 * 1024;

QString run(const QString& program, const QStringList& arguments)
{
    QString failure;
    return real_media::run(program, arguments, &failure) ? QString() : failure;
}

// The stick through a device-mapper table of its own, so that it can be pulled out.
QString plugIn(const QString& table, const QString& mapped = kMapped)
{
    QProcess dmsetup;
    dmsetup.start(u"dmsetup"_qs, {u"load"_qs, u"--noudevsync"_qs, mapped});
    dmsetup.write(table.toLatin1());
    dmsetup.closeWriteChannel();
    dmsetup.waitForFinished();
    if (dmsetup.exitCode() != 0) {
        return QString::fromLocal8Bit(dmsetup.readAllStandardError());
    }
    return run(u"dmsetup"_qs, {u"resume"_qs, u"--noudevsync"_qs, mapped});
}

QString sectors()
{
    QProcess blockdev;
    blockdev.start(u"blockdev"_qs, {u"--getsz"_qs, kStickDevice});
    blockdev.waitForFinished();
    return QString::fromLatin1(blockdev.readAllStandardOutput()).trimmed();
}

QString linearTable()
{
    return u"0 %1 linear %2 0\n"_qs.arg(sectors(), kStickDevice);
}

QString mountStick(const QString& at, const QString& mapped = kMapped)
{
    QDir().mkpath(at);
    return run(u"mount"_qs, {u"-t"_qs, u"vfat"_qs, u"-o"_qs, u"flush,uid=0,gid=0,utf8"_qs,
                             u"/dev/mapper/"_qs + mapped, at});
}

}  // namespace

class Fat32StickTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onFat32InUserModeLinux();
    void inTheGuest_data();
    void inTheGuest();
};

// Boots the guest, which runs inTheGuest() with the stick's image as its second disk.
void Fat32StickTest::onFat32InUserModeLinux()
{
    if (qEnvironmentVariableIsSet(kGuestFolder)) {
        QSKIP("the guest's own run");
    }
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    QSKIP("a sanitizer's shadow memory does not fit in a User-Mode Linux guest's address space");
#endif
    const QString why = real_media::whyNot({"linux.uml", "mkfs.vfat", "dmsetup", "insmod"});
    if (!why.isEmpty()) {
        QSKIP(qPrintable(why));
    }
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString image = folder.filePath(u"stick.img"_qs);
    {
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(64) << 20));
    }
    const QString modules = u"/usr/lib/uml/modules"_qs;
    const QStringList versions = QDir(modules).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (versions.isEmpty()) {
        QSKIP("user-mode-linux has no modules");
    }
    const QString kernel = modules + u'/' + versions.first() + u"/kernel/"_qs;
    const QString script = folder.filePath(u"guest.sh"_qs);
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QString text =
            u"#!/bin/sh\n"
            "export PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
            "exec >%1/guest.log 2>&1\n"
            "mount -t proc proc /proc\n"
            "mount -t sysfs sys /sys\n"
            "mount -t tmpfs tmpfs /run\n"
            "mkdir -p /dev/shm && mount -t tmpfs tmpfs /dev/shm\n"
            "mkdir -p /run/lock && mkdir -m 0700 /run/user\n"_qs.arg(folder.path());
        for (const char* module :
             {"fs/fat/fat.ko", "fs/fat/vfat.ko", "fs/nls/nls_cp437.ko", "fs/nls/nls_iso8859-1.ko",
              "fs/nls/nls_utf8.ko", "drivers/md/dm-mod.ko"}) {
            text += u"insmod %1%2\n"_qs.arg(kernel, QString::fromLatin1(module));
        }
        text +=
            u"cd %1 && %2=%1 QT_QPA_PLATFORM=offscreen HOME=%1 XDG_RUNTIME_DIR=/run/user "
            "%3 inTheGuest >%1/test.log 2>&1\n"
            "echo $? >%1/status\n"
            "poweroff -f\n"_qs.arg(folder.path(), QString::fromLatin1(kGuestFolder),
                                   QCoreApplication::applicationFilePath());
        file.write(text.toLocal8Bit());
    }
    QVERIFY(QFile::setPermissions(
        script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QProcess guest;
    guest.setProcessChannelMode(QProcess::MergedChannels);
    guest.setStandardInputFile(QProcess::nullDevice());
    guest.start(u"linux.uml"_qs,
                {u"mem=768M"_qs, u"root=/dev/root"_qs, u"rootfstype=hostfs"_qs, u"rootflags=/"_qs,
                 u"rw"_qs, u"ubdb="_qs + image, u"init="_qs + script, u"con=null"_qs});
    const auto stop = qScopeGuard([&] {
        if (guest.state() != QProcess::NotRunning) {
            guest.kill();
            guest.waitForFinished();
        }
    });
    QVERIFY2(guest.waitForFinished(10 * 60 * 1000), "the guest did not end");
    QFile status(folder.filePath(u"status"_qs));
    QFile log(folder.filePath(u"test.log"_qs));
    QFile guestLog(folder.filePath(u"guest.log"_qs));
    static_cast<void>(log.open(QIODevice::ReadOnly));
    static_cast<void>(guestLog.open(QIODevice::ReadOnly));
    const QByteArray output = guestLog.readAll() + log.readAll();
    QVERIFY2(status.open(QIODevice::ReadOnly), output.constData());
    QVERIFY2(status.readAll().trimmed() == "0", output.constData());
}

void Fat32StickTest::inTheGuest_data()
{
    QTest::addColumn<bool>("pull");
    QTest::addColumn<QStringList>("names");
    QStringList photos;
    for (int i = 1; i <= kPhotos; ++i) {
        photos << u"DSC_%1.JPG"_qs.arg(i, 4, 10, QLatin1Char('0'));
    }
    QTest::newRow("40 photos, the stick pulled after 8") << true << photos;
    QTest::newRow("a name with a trailing dot") << false << QStringList{u"notes."_qs};
}

// Moves the files onto the stick, perhaps pulling it out after a few of them are named, then
// plugs it in again: every name it holds has all its bytes, and a name it changed kept its source.
void Fat32StickTest::inTheGuest()
{
    QFETCH(bool, pull);
    QFETCH(QStringList, names);
    if (!qEnvironmentVariableIsSet(kGuestFolder)) {
        QSKIP("runs in the guest that onFat32InUserModeLinux() starts");
    }
    QCOMPARE(run(u"dmsetup"_qs, {u"create"_qs, u"--noudevsync"_qs, u"--notable"_qs, kMapped}),
             QString());
    const auto removeMapping = qScopeGuard([] {
        static_cast<void>(run(u"dmsetup"_qs, {u"remove"_qs, u"--noudevsync"_qs, kMapped}));
    });
    QCOMPARE(plugIn(linearTable()), QString());
    QCOMPARE(run(u"dmsetup"_qs, {u"mknodes"_qs, kMapped}), QString());
    QCOMPARE(run(u"mkfs.vfat"_qs, {u"-F"_qs, u"32"_qs, u"/dev/mapper/"_qs + kMapped}), QString());

    FormFixture fixture;
    const QString stick = fixture.hostPath(u"c/stick"_qs);
    QCOMPARE(mountStick(stick), QString());
    const auto unmount = qScopeGuard([&] { real_media::detach(stick); });
    fixture.makeFolder(u"c/Photos"_qs);
    for (const QString& name : names) {
        fixture.writeFile(u"c/Photos/"_qs + name, QByteArray(kPhotoBytes, 'p'));
    }
    int named = 0;
    runtime::testing::setNamingHook([&](runtime::testing::Naming stage, const QString&) {
        if (stage == runtime::testing::Naming::After && ++named == kPulledAfter && pull) {
            static_cast<void>(run(u"dmsetup"_qs, {u"suspend"_qs, u"--noudevsync"_qs,
                                                  u"--nolockfs"_qs, u"--noflush"_qs, kMapped}));
            static_cast<void>(plugIn(u"0 %1 error\n"_qs.arg(sectors())));
        }
    });
    const auto unhook = qScopeGuard([] { runtime::testing::setNamingHook({}); });

    fixture.openSource(u"C:\\Photos"_qs);
    fixture.openTarget(u"C:\\stick"_qs);
    fixture.select(names);
    fixture.form().ChkMsgKill->setChecked(true);
    fixture.form().cmd1->click();

    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, kSortFailed);
    for (const QString& name : names) {
        QVERIFY2(fixture.exists(u"c/Photos/"_qs + name), qPrintable(name));
    }
    // Plugged in again, as another computer would see it.
    real_media::detach(stick);
    QCOMPARE(run(u"dmsetup"_qs, {u"create"_qs, u"--noudevsync"_qs, u"--notable"_qs, kMappedAgain}),
             QString());
    const auto removeAgain = qScopeGuard([] {
        static_cast<void>(run(u"dmsetup"_qs, {u"remove"_qs, u"--noudevsync"_qs, kMappedAgain}));
    });
    QCOMPARE(plugIn(linearTable(), kMappedAgain), QString());
    QCOMPARE(run(u"dmsetup"_qs, {u"mknodes"_qs, kMappedAgain}), QString());
    const QString again = fixture.hostPath(u"again"_qs);
    QCOMPARE(mountStick(again, kMappedAgain), QString());
    const auto unmountAgain = qScopeGuard([&] { real_media::detach(again); });
    for (const QString& name : QDir(again).entryList(QDir::Files)) {
        QVERIFY2(QFileInfo(again + u'/' + name).size() == kPhotoBytes,
                 qPrintable(name + u" holds "_qs +
                            QString::number(QFileInfo(again + u'/' + name).size())));
    }
}

QTEST_MAIN(Fat32StickTest)
#include "tst_fat32_stick.moc"
