// Shares as drives, on real servers the tests start themselves: a folder mounted with sshfs
// through an sshd on 127.0.0.1, and a Samba share opened through GVFS. Each is found in the
// mount table as the program finds the host's, shown in drv1 by the name a person knows it by,
// opened and sorted onto; it comes and goes with its mount, and a server that hangs or goes away
// is a drive that is not ready, never a window that does not answer.
#include "form_fixture.h"
#include "gvfs_smb_share.h"
#include "real_media.h"

#include "runtime/files/drives/reachable_volumes.h"
#include "runtime/forms/drive_list_box.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

using runtime::MessageBoxResult::IdCancel;
using runtime::MessageBoxResult::IdRetry;

namespace {

// The longest the UI thread went without running its timers, from now on.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, since_.restart()); });
        since_.start();
        timer_.start();
    }
    qint64 longestMs() const { return std::max(longest_, since_.elapsed()); }
    // The last check of a test: the UI thread never stalled for a second.
    void verifyNeverHeldUp() const
    {
        const qint64 longest = longestMs();
        qInfo("longest stall of the UI thread while the server is frozen: %lld ms", longest);
        QVERIFY2(longest < 1000, qPrintable(QStringLiteral("stalled %1 ms").arg(longest)));
    }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

// One share of either kind, served from and mounted below a folder of C:, so that DirOKSorter
// reaches it too.
class Share {
public:
    enum class Kind { Sshfs, GvfsSmb, Rclone };

    static std::unique_ptr<Share> start(Kind kind, const QString& folder, QString* failure,
                                        const QString& sshfsOptions = {})
    {
        auto share = std::make_unique<Share>();
        share->places.mountFolders = {QFile::encodeName(folder)};
        if (kind == Kind::Sshfs) {
            share->sshfs = real_media::SshfsShare::start(folder, failure, sshfsOptions);
        } else if (kind == Kind::Rclone) {
            share->rclone = real_media::RcloneMount::start(folder, failure);
        } else {
            share->smb = real_media::GvfsSmbShare::start(folder, failure);
            share->places.gvfs = QFile::encodeName(folder + QStringLiteral("/run/gvfs"));
        }
        return share->sshfs || share->smb || share->rclone ? std::move(share) : nullptr;
    }

    QString exported() const
    {
        return sshfs ? sshfs->exported() : rclone ? rclone->remote() : smb->exported();
    }
    QString mountPoint() const
    {
        return sshfs ? sshfs->mountPoint() : rclone ? rclone->mountPoint() : smb->mountPoint();
    }
    QString name() const
    {
        return sshfs    ? QStringLiteral("root@127.0.0.1")
               : rclone ? QStringLiteral("remote")
                        : QStringLiteral("share на 127.0.0.1");
    }
    void unmount()
    {
        if (sshfs) {
            sshfs->unmount();
        } else if (rclone) {
            real_media::detach(rclone->mountPoint());
        } else {
            smb->unmount();
        }
    }
    // The rclone fixture mounts only once.
    bool canMountAgain() const { return !rclone; }
    bool mount(QString* failure) { return sshfs ? sshfs->mount(failure) : smb->mount(failure); }

    std::unique_ptr<real_media::SshfsShare> sshfs;
    std::unique_ptr<real_media::GvfsSmbShare> smb;
    std::unique_ptr<real_media::RcloneMount> rclone;
    runtime::VolumePlaces places;
};

// An sshfs share without sshfs's cache of folders, which would answer for a frozen server for
// 20 s: the share as a user who comes back to it later meets it.
std::unique_ptr<Share> uncachedSshfs(const QString& folder, QString* failure)
{
    return Share::start(Share::Kind::Sshfs, folder, failure, u"dir_cache=no"_qs);
}

// The Windows-form path of a host folder below the fixture's C:.
QString onDriveC(const FormFixture& fixture, const QString& hostFolder)
{
    return u"C:\\"_qs +
           QDir(fixture.hostPath(u"c"_qs)).relativeFilePath(hostFolder).replace(u'/', u'\\');
}

QStringList driveList(Form1& form)
{
    QStringList items;
    for (int i = 0; i < form.drv1->count(); ++i) {
        items << form.drv1->itemText(i);
    }
    return items;
}

void writeServerFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
}

QByteArray readServerFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The drives are the host's, found in the real mount table below the share's places; C: stays
// the fixture's folder.
void useHostMountTable(FormFixture& fixture, const runtime::VolumePlaces& places)
{
    fixture.drives.setVolumeSource(runtime::DriveTable::hostVolumeSource(places));
}

}  // namespace

class NetworkDrivesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shareIsADriveThatOpensTakesASortAndComesBack_data();
    void shareIsADriveThatOpensTakesASortAndComesBack();
    void frozenServerNeverHoldsUpTheWindow();
    void shareMountedOverAShownFolderNeverHoldsUpTheWindow();
    void shareMountedWhereAVolumeWasIsNotWaitedFor();
    void sortOntoAShareWhoseServerWentAwayFails();
};

void NetworkDrivesTest::shareIsADriveThatOpensTakesASortAndComesBack_data()
{
    QTest::addColumn<Share::Kind>("kind");
    QTest::newRow("sshfs") << Share::Kind::Sshfs;
    QTest::newRow("Samba through GVFS") << Share::Kind::GvfsSmb;
    QTest::newRow("rclone") << Share::Kind::Rclone;
}

void NetworkDrivesTest::shareIsADriveThatOpensTakesASortAndComesBack()
{
    QFETCH(Share::Kind, kind);
    FormFixture fixture;
    QString failure;
    const std::unique_ptr<Share> share =
        Share::start(kind, fixture.hostPath(u"c/srv"_qs), &failure);
    if (!share) {
        QSKIP(qPrintable(failure));
    }
    writeServerFile(share->exported() + u"/on-share.txt"_qs, "server");
    useHostMountTable(fixture, share->places);
    Form1& form = fixture.form();
    const QString designation = u"d: ["_qs + share->name() + u']';
    QCOMPARE(driveList(form), (QStringList{u"c: [/]"_qs, designation}));

    // A Sort onto the share, reached below C: as every target is.
    fixture.makeFolder(u"c/in"_qs);
    fixture.writeFile(u"c/in/photo.jpg"_qs, "photo");
    fixture.openSource(u"C:\\in"_qs);
    fixture.openTarget(onDriveC(fixture, share->mountPoint()));
    fixture.select({u"photo.jpg"_qs});
    form.cmd1->click();
    QCOMPARE(fixture.boxes.size(), std::size_t(0));
    // rclone hands its cached writes on to the remote a few seconds later.
    QTRY_COMPARE_WITH_TIMEOUT(readServerFile(share->exported() + u"/photo.jpg"_qs),
                              QByteArray("photo"), 15000);

    // Opened as a drive of its own, it lists what the server holds.
    QTest::keyClick(form.drv1, Qt::Key_Down);
    QCOMPARE(form.drv1->drive(), designation);
    QCOMPARE(form.Dir1->path(), u"D:\\"_qs);
    QCOMPARE(fixture.listedNames(), (QStringList{u"on-share.txt"_qs, u"photo.jpg"_qs}));
    QCOMPARE(fixture.boxes.size(), std::size_t(0));

    // Unmounted while shown: the file list empties, and the drive keeps its letter.
    share->unmount();
    QTRY_COMPARE_WITH_TIMEOUT(form.File1->count(), 0, 5000);
    form.drv1->showPopup();
    form.drv1->hidePopup();
    QCOMPARE(driveList(form), (QStringList{u"c: [/]"_qs, designation}));
    if (!share->canMountAgain()) {
        return;
    }

    // Picked again, it asks for the share; mounted again meanwhile, Retry opens it.
    QTest::keyClick(form.drv1, Qt::Key_Up);
    QTest::qWait(50);  // a person's next pick comes in another turn of the event loop
    fixture.answer = [&](const runtime::MessageBoxRequest&) {
        QString again;
        if (fixture.boxes.size() > 1 || !share->mount(&again)) {
            qWarning() << again;
            return IdCancel;
        }
        return IdRetry;
    };
    QTest::keyClick(form.drv1, Qt::Key_Down);
    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, u"Вставьте дискетку!"_qs);
    QCOMPARE(form.Dir1->path(), u"D:\\"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listedNames(),
                              (QStringList{u"on-share.txt"_qs, u"photo.jpg"_qs}), 2000);
}

// The server's machine froze: the connection stays and nothing answers, without a timeout of the
// client's to end it. The ticks, the folder's poll and picking the drive all meet the share.
void NetworkDrivesTest::frozenServerNeverHoldsUpTheWindow()
{
    FormFixture fixture;
    QString failure;
    const std::unique_ptr<Share> share = uncachedSshfs(fixture.hostPath(u"c/srv"_qs), &failure);
    if (!share) {
        QSKIP(qPrintable(failure));
    }
    writeServerFile(share->exported() + u"/on-share.txt"_qs, "server");
    useHostMountTable(fixture, share->places);
    Form1& form = fixture.form();
    QTest::keyClick(form.drv1, Qt::Key_Down);
    QCOMPARE(fixture.listedNames(), QStringList{u"on-share.txt"_qs});

    const StallMeter meter;
    share->sshfs->freezeServer();
    QTRY_COMPARE_WITH_TIMEOUT(form.File1->count(), 0, 5000);
    fixture.answer = [](const runtime::MessageBoxRequest&) {
        return IdCancel;
    };
    QTest::keyClick(form.drv1, Qt::Key_Up);
    QTest::keyClick(form.drv1, Qt::Key_Down);
    QTest::qWait(2000);  // the folder list's polls and the ticks go on meanwhile
    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, u"Вставьте дискетку!"_qs);
    QCOMPARE(form.Dir1->path(), u"C:\\"_qs);
    meter.verifyNeverHeldUp();
}

// The lists show the empty folder that a share is then mounted over. The folder was the local
// disk's, whose looks are made on the spot; the share's must not be.
void NetworkDrivesTest::shareMountedOverAShownFolderNeverHoldsUpTheWindow()
{
    FormFixture fixture;
    QString failure;
    const std::unique_ptr<Share> share = uncachedSshfs(fixture.hostPath(u"c/srv"_qs), &failure);
    if (!share) {
        QSKIP(qPrintable(failure));
    }
    writeServerFile(share->exported() + u"/on-share.txt"_qs, "server");
    share->unmount();
    useHostMountTable(fixture, share->places);
    fixture.form();
    fixture.openSource(onDriveC(fixture, share->mountPoint()));
    QCOMPARE(fixture.listedNames(), QStringList());
    QVERIFY2(share->mount(&failure), qPrintable(failure));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.listedNames(), QStringList{u"on-share.txt"_qs}, 5000);

    const StallMeter meter;
    share->sshfs->freezeServer();
    QTest::qWait(2000);  // the folder's polls and the ticks go on meanwhile
    meter.verifyNeverHeldUp();
}

// A drive's volume went, and a share is mounted where it was: the drive, whose looks were the
// local disk's, waits no longer than the bound for the share's.
void NetworkDrivesTest::shareMountedWhereAVolumeWasIsNotWaitedFor()
{
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString failure;
    const std::unique_ptr<Share> share = uncachedSshfs(folder.path(), &failure);
    if (!share) {
        QSKIP(qPrintable(failure));
    }
    share->unmount();
    bool mounted = true;
    runtime::DriveTable drives;
    drives.setVolumeSource([&] {
        return mounted ? std::vector{runtime::Volume{QFile::encodeName(share->mountPoint()),
                                                     u"stick"_qs, false}}
                       : std::vector<runtime::Volume>();
    });
    QVERIFY(drives.isReady(u'D'));
    mounted = false;
    QVERIFY(!drives.lookUpReady(u'D'));
    QVERIFY2(share->mount(&failure), qPrintable(failure));
    mounted = true;
    QVERIFY(drives.lookUpReady(u'D'));

    share->sshfs->freezeServer();
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!drives.isReady(u'D'));
    QVERIFY2(waited.elapsed() < 1000,
             qPrintable(QStringLiteral("waited %1 ms").arg(waited.elapsed())));
}

void NetworkDrivesTest::sortOntoAShareWhoseServerWentAwayFails()
{
    FormFixture fixture;
    QString failure;
    const std::unique_ptr<Share> share =
        Share::start(Share::Kind::Sshfs, fixture.hostPath(u"c/srv"_qs), &failure);
    if (!share) {
        QSKIP(qPrintable(failure));
    }
    useHostMountTable(fixture, share->places);
    Form1& form = fixture.form();
    fixture.makeFolder(u"c/in"_qs);
    fixture.writeFile(u"c/in/photo.jpg"_qs, "photo");
    fixture.openSource(u"C:\\in"_qs);
    fixture.openTarget(onDriveC(fixture, share->mountPoint()));
    fixture.select({u"photo.jpg"_qs});
    form.ChkMsgKill->setChecked(true);
    share->sshfs->stopServer();
    form.cmd1->click();
    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, u"Ошибка при сортировке!"_qs);
    QCOMPARE(fixture.readFile(u"c/in/photo.jpg"_qs), QByteArray("photo"));
}

QTEST_MAIN(NetworkDrivesTest)
#include "tst_network_drives.moc"
