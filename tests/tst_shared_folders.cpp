// Sorting from and into folders that other users can write to, tried with a real second user
// and the program run as an ordinary one: what they put there can neither read the user's
// private files through the Sort nor get write access to what the Sort makes the user's own.
#include "child_test.h"
#include "form_fixture.h"
#include "raw_files.h"
#include "real_media.h"
#include "second_user.h"
#include "unprivileged.h"

#include "runtime/files/copy/pending_copy.h"
#include "runtime/files/copy/undo_log.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/folders/folder_reader.h"
#include "runtime/files/folders/open_folder.h"
#include "runtime/files/sort/sort_run.h"
#include "runtime/files/sort/take_back_run.h"

#include <QPushButton>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace runtime;

constexpr int kExchanged = 40;

QByteArray userFile(int i)
{
    return "photo" + QByteArray::number(i) + ".jpg";
}

QByteArray baitFile(int i)
{
    return "bait" + QByteArray::number(i) + ".jpg";
}

// The attacker's side: a file of its own beside each of the user's, their names exchanged
// again and again, with system calls alone.
[[noreturn]] void exchangeNames(const char* folder, const std::vector<QByteArray>& users,
                                const std::vector<QByteArray>& baits)
{
    const int at = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray& bait : baits) {
        const int fd =
            ::openat(at, bait.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "bait", 4) != 4) {
            ::_exit(2);
        }
        ::close(fd);
    }
    for (;;) {
        for (std::size_t i = 0; i < users.size(); ++i) {
            static_cast<void>(
                ::renameat2(at, users[i].constData(), at, baits[i].constData(), RENAME_EXCHANGE));
        }
    }
}

const QString kSortFailed = QStringLiteral("Ошибка при сортировке!");

enum class Maker { User, Other, Root };

}  // namespace

Q_DECLARE_METATYPE(Maker)

class SharedFoldersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anotherUsersEntries_data();
    void anotherUsersEntries();
    void anotherSortKeepsHiddenCopiesBeingWritten_data();
    void anotherSortKeepsHiddenCopiesBeingWritten();
    void takeBackMovesOnlyTheFileItChecked();
};

void SharedFoldersTest::anotherUsersEntries_data()
{
    QTest::addColumn<bool>("isLink");        // to the user's private file, or a file of its own
    QTest::addColumn<Maker>("maker");        // of the entry
    QTest::addColumn<Maker>("folderOwner");  // of the shared source folder, writable by all
    QTest::addColumn<int>("sourceMode");     // of the file itself
    QTest::addColumn<int>("copiedMode");     // -1: refused, nothing copied
    // The kernel's protected_symlinks rule, in a folder that is not sticky.
    QTest::newRow("another user's link") << true << Maker::Other << Maker::Root << 0600 << -1;
    QTest::newRow("the user's own link") << true << Maker::User << Maker::Root << 0600 << 0600;
    QTest::newRow("root's link") << true << Maker::Root << Maker::Root << 0600 << 0600;
    QTest::newRow("the folder owner's link")
        << true << Maker::Other << Maker::Other << 0600 << 0600;
    // Bits less the creation mask (022 here) for a file the user does not own, as cp gives them.
    QTest::newRow("another user's file") << false << Maker::Other << Maker::Root << 0777 << 0755;
    QTest::newRow("the user's own file") << false << Maker::User << Maker::Root << 0777 << 0777;
}

void SharedFoldersTest::anotherUsersEntries()
{
    QFETCH(bool, isLink);
    QFETCH(Maker, maker);
    QFETCH(Maker, folderOwner);
    QFETCH(int, sourceMode);
    QFETCH(int, copiedMode);
    const QString name = isLink ? QStringLiteral("photo.jpg") : QStringLiteral("run.sh");

    if (qEnvironmentVariableIsSet(unprivileged::kChildVariable)) {
        // The program's side, as the ordinary user.
        const QByteArray shared = qgetenv(unprivileged::kChildVariable);
        QByteArray output;
        QCOMPARE(unprivileged::runWithoutPrivileges(&output), unprivileged::Outcome::GoOn);
        umask(022);
        FormFixture fixture;
        fixture.drives.addDrive(u'D', shared, QStringLiteral("shared"));
        fixture.openSource(QStringLiteral("D:\\src"));
        fixture.openTarget(QStringLiteral("D:\\out"));
        fixture.select({name});
        QCOMPARE(fixture.form().File1->count(), 1);
        fixture.form().cmd1->click();
        const QByteArray copy = shared + "/out/" + name.toUtf8();
        if (copiedMode < 0) {
            QCOMPARE(fixture.boxes.size(), std::size_t{1});
            QCOMPARE(fixture.boxes[0].text, kSortFailed);
            QCOMPARE(rawEntries(QString::fromUtf8(shared + "/out")), QList<QByteArray>());
            return;
        }
        QVERIFY(fixture.boxes.empty());
        QCOMPARE(readRaw(copy), QByteArray("contents"));
        struct stat copied;
        QCOMPARE(stat(copy.constData(), &copied), 0);
        QCOMPARE(copied.st_uid, unprivileged::kNobody);
        QCOMPARE(int(copied.st_mode & 07777), copiedMode);
        return;
    }

    QString failure;
    const std::unique_ptr<SecondUser> other = SecondUser::make(&failure);
    if (!other) {
        QSKIP(qPrintable(failure));
    }
    const auto uidOf = [&](Maker who) {
        return who == Maker::User ? unprivileged::kNobody : who == Maker::Other ? other->uid() : 0;
    };
    QTemporaryDir temporary(QStringLiteral("/tmp/velmora-shared-XXXXXX"));
    QVERIFY(temporary.isValid());
    const QByteArray shared = native(temporary.path());
    const QByteArray home = shared + "/home";
    const QByteArray source = shared + "/src";
    const QByteArray target = shared + "/out";
    QCOMPARE(chmod(shared.constData(), 0755), 0);
    // The user's home, closed to everyone else, and the user's own folder to sort into.
    QCOMPARE(mkdir(home.constData(), 0700), 0);
    QCOMPARE(mkdir(target.constData(), 0755), 0);
    // Shared: anyone may add to it, as a drop folder without the sticky bit.
    QCOMPARE(mkdir(source.constData(), 0777), 0);
    QCOMPARE(chmod(source.constData(), 0777), 0);
    QCOMPARE(chown(source.constData(), uidOf(folderOwner), uidOf(folderOwner)), 0);
    const QByteArray file = isLink ? home + "/.bashrc_secret" : source + '/' + name.toUtf8();
    QVERIFY(writeRaw(file, "contents"));
    QCOMPARE(chmod(file.constData(), mode_t(sourceMode)), 0);
    const uid_t fileOwner = isLink ? unprivileged::kNobody : uidOf(maker);
    QCOMPARE(chown(file.constData(), fileOwner, fileOwner), 0);
    for (const QByteArray& folder : {home, target}) {
        QCOMPARE(chown(folder.constData(), unprivileged::kNobody, unprivileged::kNobody), 0);
    }
    if (isLink) {
        const QByteArray link = source + '/' + name.toUtf8();
        QCOMPARE(symlink(file.constData(), link.constData()), 0);
        QCOMPARE(lchown(link.constData(), uidOf(maker), uidOf(maker)), 0);
    }

    const ChildTest child =
        rerunInChild(unprivileged::kChildVariable, {}, 300000, QString::fromUtf8(shared));
    QVERIFY2(child.passed, child.output.constData());
}

void SharedFoldersTest::anotherSortKeepsHiddenCopiesBeingWritten_data()
{
    QTest::addColumn<bool>("writerClosed");
    QTest::newRow("being written") << false;
    // As onto GVFS, whose copies get their times only once the descriptor that wrote them is
    // closed: the lock passes to a descriptor opened again.
    QTest::newRow("its writer closed for its times") << true;
}

// On exFAT, which has no unnamed files, a copy is written under a hidden name: here another
// user's. The user's sort into the same folder meanwhile removes the hidden files that killed
// copies left, and must take this one, still being written, for none of them.
void SharedFoldersTest::anotherSortKeepsHiddenCopiesBeingWritten()
{
    QFETCH(bool, writerClosed);
    if (qEnvironmentVariableIsSet(unprivileged::kChildVariable)) {
        const QByteArray stick = qgetenv(unprivileged::kChildVariable);
        QByteArray output;
        QCOMPARE(unprivileged::runWithoutPrivileges(&output), unprivileged::Outcome::GoOn);
        FormFixture fixture;
        fixture.makeFolder(QStringLiteral("c/Src"));
        fixture.writeFile(QStringLiteral("c/Src/b.jpg"), "the other sort's");
        fixture.drives.addDrive(u'D', stick, QStringLiteral("STICK"));
        fixture.openSource(QStringLiteral("C:\\Src"));
        fixture.openTarget(QStringLiteral("D:\\Out"));
        fixture.select({QStringLiteral("b.jpg")});
        fixture.form().cmd1->click();
        QVERIFY(fixture.boxes.empty());
        QCOMPARE(readRaw(stick + "/Out/b.jpg"), QByteArray("the other sort's"));
        return;
    }
    QString failure;
    const std::unique_ptr<SecondUser> other = SecondUser::make(&failure);
    if (!other) {
        QSKIP(qPrintable(failure));
    }
    QTemporaryDir temporary(QStringLiteral("/tmp/velmora-stick-XXXXXX"));
    QVERIFY(temporary.isValid());
    // Mounted for the user, as the desktop mounts a stick, and writable by everyone.
    const std::unique_ptr<real_media::LoopImage> stick = real_media::LoopImage::make(
        real_media::LoopImage::Kind::Exfat, temporary.path(), 32, QStringLiteral("STICK"),
        QStringLiteral("allow_other,uid=65534,gid=65534,umask=0"), &failure);
    if (!stick) {
        QSKIP(qPrintable(failure));
    }
    QCOMPARE(chmod(native(temporary.path()).constData(), 0755), 0);
    const QString out = stick->mountPoint() + QStringLiteral("/Out");
    QVERIFY(QDir().mkdir(out));
    // What a killed copy left: no one writes it.
    QVERIFY(writeRaw(native(out) + "/.velmora-0123456789abcdef", "killed on its way"));

    // The other user's sort: its copy is made as that user, and stays open while the user's runs.
    QCOMPARE(setegid(other->gid()), 0);
    QCOMPARE(seteuid(other->uid()), 0);
    auto asRootAgain = qScopeGuard([] {
        if (seteuid(0) != 0 || setegid(0) != 0) {
            qFatal("cannot take root's rights back");
        }
    });
    const runtime::OpenFolder folder(runtime::HostPath{native(out), QStringLiteral("D:\\Out")});
    const runtime::FileEntry target =
        runtime::FileEntry::in(folder, QStringLiteral("D:\\Out"), QStringLiteral("a.jpg"));
    runtime::PendingCopy copy(target, 0644);
    const QByteArray contents = "this sort's copy";
    QCOMPARE(write(copy.fd(), contents.constData(), size_t(contents.size())), contents.size());
    if (writerClosed) {
        QVERIFY_THROWS_NO_EXCEPTION(copy.closeWriter());
    }
    QCOMPARE(rawEntries(out).size(), 2);
    asRootAgain.dismiss();
    QCOMPARE(seteuid(0), 0);
    QCOMPARE(setegid(0), 0);

    const ChildTest child =
        rerunInChild(unprivileged::kChildVariable, {}, 300000, stick->mountPoint());
    QVERIFY2(child.passed, child.output.constData());

    const QList<QByteArray> entries = rawEntries(out);
    QCOMPARE(entries.size(), 2);  // this sort's hidden copy and the other's b.jpg
    QVERIFY(entries.contains("b.jpg"));
    QVERIFY(!entries.contains(".velmora-0123456789abcdef"));
    QVERIFY_THROWS_NO_EXCEPTION(copy.publishReplacing());
    QCOMPARE(readRaw(native(out) + "/a.jpg"), contents);
}

// A shared drop folder of another user's, sticky and open to all: its owner may rename anything
// in it, and exchanges the names of the user's files with files of its own in a loop while
// Ctrl+Z of a Sort's move into it takes them back to the user's private folder. None of the
// attacker's files arrives there, and none of the user's is lost.
void SharedFoldersTest::takeBackMovesOnlyTheFileItChecked()
{
    QString failure;
    const std::unique_ptr<SecondUser> other = SecondUser::make(&failure);
    if (!other) {
        QSKIP(qPrintable(failure));
    }
    QTemporaryDir temporary(QStringLiteral("/tmp/velmora-exchange-XXXXXX"));
    QVERIFY(temporary.isValid());
    const QByteArray shared = native(temporary.path());
    const QByteArray home = shared + "/home";
    const QByteArray drop = shared + "/drop";
    QCOMPARE(::chmod(shared.constData(), 0755), 0);
    QCOMPARE(::mkdir(home.constData(), 0700), 0);
    QCOMPARE(::mkdir(drop.constData(), 0777), 0);
    QCOMPARE(::chmod(drop.constData(), 01777), 0);
    QCOMPARE(::chown(drop.constData(), other->uid(), other->gid()), 0);
    DriveTable drives;
    drives.addDrive(u'D', shared, QStringLiteral("shared"));
    const auto listed = [&](const QByteArray& folder, const QString& shown) {
        return ListedFolder{shown, folderIdentity(folder).value_or(FolderIdentity{})};
    };
    std::vector<QByteArray> users;
    std::vector<QByteArray> baits;
    std::vector<ListedFile> files;
    for (int i = 0; i < kExchanged; ++i) {
        users.push_back(userFile(i));
        baits.push_back(baitFile(i));
        files.push_back({QString::fromLatin1(users.back()), true});
    }
    constexpr int kRounds = 20;
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kExchanged; ++i) {
            QVERIFY(writeRaw(home + '/' + users[i], "secret " + QByteArray::number(i)));
            QCOMPARE(::chmod((home + '/' + users[i]).constData(), 0600), 0);
        }
        const ListedFolder homeListed = listed(home, QStringLiteral("D:\\home"));
        const ListedFolder dropListed = listed(drop, QStringLiteral("D:\\drop"));
        const auto log = std::make_shared<UndoLog>(UndoLog::Command::Sort);
        SortRun sort(drives, planSort(homeListed, dropListed, files, SortMode::Move));
        sort.watch({nullptr, nullptr, log.get()});
        QVERIFY(sort.run());
        {
            const Attacker attacker(*other, [&] { exchangeNames(drop.constData(), users, baits); });
            QVERIFY(attacker.started());
            for (int wait = 0;
                 wait < 2000 && !QFileInfo::exists(QString::fromUtf8(drop + '/' + baits.back()));
                 ++wait) {
                QThread::usleep(500);
            }
            TakeBackRun takeBack(log);
            QVERIFY(takeBack.run());
            refused += static_cast<int>(takeBack.refused().size());
        }
        // Only the user's files in the private folder; each of them somewhere, once.
        QMap<QByteArray, int> secrets;
        for (const QByteArray& folder : {home, drop}) {
            for (const QByteArray& name : rawEntries(QString::fromUtf8(folder))) {
                const QByteArray path = folder + '/' + name;
                struct stat status;
                QCOMPARE(::lstat(path.constData(), &status), 0);
                const QByteArray bytes = readRaw(path);
                if (folder == home) {
                    QVERIFY2(status.st_uid == ::geteuid(), path.constData());
                }
                if (bytes.startsWith("secret")) {
                    ++secrets[bytes];
                }
                QCOMPARE(::unlink(path.constData()), 0);
            }
        }
        QCOMPARE(secrets.size(), kExchanged);
        for (const int count : secrets) {
            QCOMPARE(count, 1);
        }
    }
    qInfo("%d of %d moves refused for a name exchanged", refused, kRounds * kExchanged);
}

QTEST_MAIN(SharedFoldersTest)
#include "tst_shared_folders.moc"
