// The trash on a volume another user can write to, tried with a real second user as the attacker
// and the program run as an ordinary one: whatever they plant in the trash's place, or swap in
// while Deletes and replacing Sorts run, no file lands where they can read it and none is lost;
// only a volume that can have no trash of the user's deletes for good.
#include "child_test.h"
#include "form_fixture.h"
#include "raw_files.h"
#include "real_media.h"
#include "second_user.h"
#include "unprivileged.h"

#include "runtime/files/copy/file_deletion.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/folders/folder_reader.h"
#include "runtime/files/sort/sort_run.h"

#include <QDirIterator>
#include <QPushButton>
#include <QTemporaryDir>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace runtime;

namespace {

constexpr uid_t kUser = unprivileged::kNobody;
const QByteArray kTrashName = ".Trash-" + QByteArray::number(kUser);
constexpr int kAttempts = 30;
const QString kSortFailed = QStringLiteral("Ошибка при сортировке!");

enum class Top {
    OthersFolder,      // the volume's top folder is the attacker's, open to all
    UnderOthersTrash,  // root's and sticky, with a .Trash the attacker made (sticky, theirs)
    Closed             // root's, which no one else may add to
};
enum class Command { Delete, ReplacingSort };
enum class Planted { Link, Folder };

QByteArray fileName(int i)
{
    return "file" + QByteArray::number(i) + ".txt";
}

// What the user keeps private: what is deleted, or replaced by the Sort.
QByteArray secret(int i)
{
    return "secret " + QByteArray::number(i);
}

// Swaps whatever has the name in the folder for a link to the lure, again and again: the real
// folder renamed away to a name of its own, the link put in its place and taken away again so
// that the program makes a new folder to be swapped.
[[noreturn]] void swapForLinks(const char* folder, const char* name, const char* lure)
{
    const int at = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    char grabbed[32] = "grabbed-";
    for (unsigned round = 0;; ++round) {
        char* digit = grabbed + 8;
        for (unsigned rest = round;; rest /= 10) {
            *digit++ = char('0' + rest % 10);
            if (rest < 10) {
                break;
            }
        }
        *digit = 0;
        // Each step fails whenever the program is a step ahead; the loop simply goes on.
        static_cast<void>(::renameat(at, name, at, grabbed));
        if (::symlinkat(lure, at, name) == 0) {
            ::sched_yield();
            static_cast<void>(::unlinkat(at, name, 0));
        }
    }
}

// Every regular file of the volume, with its contents: where each of the user's files ended up.
QMap<QByteArray, QByteArray> filesOn(const QString& volume)
{
    QMap<QByteArray, QByteArray> found;
    QDirIterator files(volume, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QByteArray path = native(files.next());
        found.insert(path, readRaw(path));
    }
    return found;
}

// How many of the paths the user can open for reading, tried as that user in a child.
int readableBy(const SecondUser& user, const QList<QByteArray>& paths)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid()) != 0 ||
            ::setuid(user.uid()) != 0) {
            ::_exit(255);
        }
        int readable = 0;
        for (const QByteArray& path : paths) {
            const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                ++readable;
                ::close(fd);
            }
        }
        ::_exit(std::min(readable, 254));
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// The program's side, as the ordinary user: each attempt a command of its own, as the user's
// clicks would be. Says how many the trash refused.
void attemptAll(Command command, const QByteArray& volume)
{
    DriveTable drives;
    drives.addDrive(u'D', volume, QStringLiteral("STICK"));
    const QByteArray victim = volume + "/victim";
    const auto listed = [&](const char* folder) {
        return ListedFolder{QStringLiteral("D:\\victim\\") + QLatin1String(folder),
                            folderIdentity(victim + '/' + folder).value_or(FolderIdentity{})};
    };
    int refused = 0;
    for (int i = 0; i < kAttempts; ++i) {
        const QString name = QString::fromLatin1(fileName(i));
        try {
            if (command == Command::Delete) {
                QVERIFY(writeRaw(victim + "/src/" + fileName(i), secret(i)));
                const std::vector<QString> names{name};
                FileDeletion deletion(drives, QStringLiteral("D:\\victim\\src\\"),
                                      listed("src").identity, names);
                deletion.removeNext();
            } else {
                QVERIFY(writeRaw(victim + "/out/" + fileName(i), secret(i)));
                QVERIFY(writeRaw(victim + "/src/" + fileName(i), "new " + fileName(i)));
                const std::vector<ListedFile> files{{name, true}};
                SortRun run(drives, planSort(listed("src"), listed("out"), files, SortMode::Copy));
                if (!run.run()) {
                    QVERIFY(run.failure());
                    throw *run.failure();
                }
            }
        } catch (const RuntimeError& error) {
            QVERIFY2(error.description().contains(u"корзина"_qs), error.what());
            ++refused;
        }
    }
    qInfo("%d of %d refused by the trash", refused, kAttempts);
}

// A volume the user and the attacker share: an ext4 image with the user's private folder at its
// top, src/ and out/ in it, and the attacker's lure, open to all, with files/ and info/ inside.
struct SharedVolume {
    QTemporaryDir temporary{QStringLiteral("/tmp/velmora-trash-XXXXXX")};
    std::unique_ptr<real_media::LoopImage> image;
    QByteArray top;
    QByteArray lure;

    bool make(const SecondUser& attacker, Top kind, QString* failure)
    {
        image = real_media::LoopImage::make(real_media::LoopImage::Kind::Ext4, temporary.path(), 32,
                                            QStringLiteral("STICK"), {}, failure);
        if (!image || ::chmod(native(temporary.path()).constData(), 0755) != 0) {
            return false;
        }
        top = native(image->mountPoint());
        lure = top + "/lure";
        const QByteArray victim = top + "/victim";
        const bool ownTop = kind == Top::OthersFolder;
        const mode_t topMode = kind == Top::OthersFolder ? 0777
                               : kind == Top::Closed     ? 0755
                                                         : 01777;
        bool made = ::chown(top.constData(), ownTop ? attacker.uid() : 0,
                            ownTop ? attacker.gid() : 0) == 0 &&
                    ::chmod(top.constData(), topMode) == 0 &&
                    ::mkdir(victim.constData(), 0700) == 0;
        for (const char* folder : {"", "/src", "/out"}) {
            const QByteArray path = victim + folder;
            made = made && (*folder == 0 || ::mkdir(path.constData(), 0700) == 0) &&
                   ::chown(path.constData(), kUser, kUser) == 0;
        }
        for (const char* folder : {"", "/files", "/info"}) {
            const QByteArray path = lure + folder;
            made = made && ::mkdir(path.constData(), 0777) == 0 &&
                   ::chmod(path.constData(), 0777) == 0 &&
                   ::chown(path.constData(), attacker.uid(), attacker.gid()) == 0;
        }
        if (kind == Top::UnderOthersTrash) {
            const QByteArray shared = top + "/.Trash";
            made = made && ::mkdir(shared.constData(), 01777) == 0 &&
                   ::chmod(shared.constData(), 01777) == 0 &&
                   ::chown(shared.constData(), attacker.uid(), attacker.gid()) == 0;
        }
        if (!made) {
            *failure = QStringLiteral("cannot lay out the shared volume: %1").arg(errno);
        }
        return made;
    }
};

}  // namespace

Q_DECLARE_METATYPE(Top)
Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(Planted)

class SharedTrashTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void trashSwappedForALinkMeanwhile_data();
    void trashSwappedForALinkMeanwhile();
    void plantedTrashStopsTheCommand_data();
    void plantedTrashStopsTheCommand();
    void aVolumeWithNoRoomForATrashDeletesForGood();
};

#define SECOND_USER_OR_SKIP(name)                                        \
    QString failure;                                                     \
    const std::unique_ptr<SecondUser> name = SecondUser::make(&failure); \
    if (!name) {                                                         \
        QSKIP(qPrintable(failure));                                      \
    }

void SharedTrashTest::trashSwappedForALinkMeanwhile_data()
{
    QTest::addColumn<Top>("top");
    QTest::addColumn<Command>("command");
    QTest::newRow("delete, top folder the other user's") << Top::OthersFolder << Command::Delete;
    QTest::newRow("replacing sort, top folder the other user's")
        << Top::OthersFolder << Command::ReplacingSort;
    QTest::newRow("delete, under the other user's .Trash")
        << Top::UnderOthersTrash << Command::Delete;
    QTest::newRow("replacing sort, under the other user's .Trash")
        << Top::UnderOthersTrash << Command::ReplacingSort;
}

// The attacker swaps the trash folder the user's commands make (.Trash-$uid where they own the
// top folder; .Trash/$uid in the .Trash they made) for a link to their own folder, in a loop
// while the user deletes or replaces files one command at a time. Each file stays where it was
// or lies in the user's own private trash folder, wherever that was renamed to.
void SharedTrashTest::trashSwappedForALinkMeanwhile()
{
    QFETCH(Top, top);
    QFETCH(Command, command);
    if (qEnvironmentVariableIsSet(unprivileged::kChildVariable)) {
        QByteArray output;
        QCOMPARE(unprivileged::runWithoutPrivileges(&output), unprivileged::Outcome::GoOn);
        attemptAll(command, qgetenv(unprivileged::kChildVariable));
        return;
    }
    SECOND_USER_OR_SKIP(attacker);
    SharedVolume volume;
    if (!volume.make(*attacker, top, &failure)) {
        QSKIP(qPrintable(failure));
    }
    const QByteArray folder = top == Top::OthersFolder ? volume.top : volume.top + "/.Trash";
    const QByteArray name = top == Top::OthersFolder ? kTrashName : QByteArray::number(kUser);
    {
        const Attacker swapping(*attacker, [&] {
            swapForLinks(folder.constData(), name.constData(), volume.lure.constData());
        });
        QVERIFY(swapping.started());
        const ChildTest child =
            rerunInChild(unprivileged::kChildVariable, {}, 120000, QString::fromUtf8(volume.top));
        QVERIFY2(child.passed, child.output.constData());
        const qsizetype said = child.output.indexOf(" refused by the trash");
        qInfo("%s", child.output.mid(child.output.lastIndexOf(' ', said - 8), 30).constData());
    }

    const QMap<QByteArray, QByteArray> found = filesOn(QString::fromUtf8(volume.top));
    for (int i = 0; i < kAttempts; ++i) {
        QList<QByteArray> places = found.keys(secret(i));
        QVERIFY2(places.size() == 1, secret(i).constData());  // neither lost nor copied
        QVERIFY2(readableBy(*attacker, places) == 0, places.value(0).constData());
        // A .Trash another user made is no trash of the administrator's.
        QVERIFY2(!places.value(0).startsWith(volume.top + "/.Trash/"), places.value(0).constData());
    }
    QVERIFY(!found.contains(volume.lure + "/files/" + fileName(0)));
}

void SharedTrashTest::plantedTrashStopsTheCommand_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<Command>("command");
    QTest::newRow("a link, delete") << Planted::Link << Command::Delete;
    QTest::newRow("a link, replacing sort") << Planted::Link << Command::ReplacingSort;
    QTest::newRow("the other user's folder, delete") << Planted::Folder << Command::Delete;
    QTest::newRow("the other user's folder, replacing sort")
        << Planted::Folder << Command::ReplacingSort;
}

// On a stick open to all, the attacker made .Trash-$uid before the user's first Delete: a link to
// their folder, or a folder of theirs. The window's command stops at the file with its report,
// and the file stays where it was: not in the attacker's folder, not deleted for good.
void SharedTrashTest::plantedTrashStopsTheCommand()
{
    QFETCH(Planted, planted);
    QFETCH(Command, command);
    if (qEnvironmentVariableIsSet(unprivileged::kChildVariable)) {
        const QByteArray top = qgetenv(unprivileged::kChildVariable);
        QByteArray output;
        QCOMPARE(unprivileged::runWithoutPrivileges(&output), unprivileged::Outcome::GoOn);
        QVERIFY(
            writeRaw(top + "/victim/src/a.txt", command == Command::Delete ? secret(0) : "new"));
        if (command == Command::ReplacingSort) {
            QVERIFY(writeRaw(top + "/victim/out/a.txt", secret(0)));
        }
        FormFixture fixture;
        fixture.drives.addDrive(u'D', top, QStringLiteral("STICK"));
        fixture.openSource(QStringLiteral("D:\\victim\\src"));
        fixture.openTarget(QStringLiteral("D:\\victim\\out"));
        fixture.select({QStringLiteral("a.txt")});
        (command == Command::Delete ? fixture.form().cmdKillFile : fixture.form().cmd1)->click();
        QCOMPARE(fixture.boxes.size(), std::size_t{1});
        if (command == Command::Delete) {
            QVERIFY2(fixture.boxes[0].text.startsWith(u"Ошибка "_qs) &&
                         fixture.boxes[0].text.contains(u"D:\\victim\\src\\a.txt"_qs),
                     qPrintable(fixture.boxes[0].text));
        } else {
            QCOMPARE(fixture.boxes[0].text, kSortFailed);
        }
        const QByteArray stays =
            command == Command::Delete ? "/victim/src/a.txt" : "/victim/out/a.txt";
        QCOMPARE(readRaw(top + stays), secret(0));
        return;
    }
    SECOND_USER_OR_SKIP(attacker);
    SharedVolume volume;
    if (!volume.make(*attacker, Top::UnderOthersTrash, &failure)) {
        QSKIP(qPrintable(failure));
    }
    const QByteArray trash = volume.top + '/' + kTrashName;
    if (planted == Planted::Link) {
        QCOMPARE(::symlink(volume.lure.constData(), trash.constData()), 0);
        QCOMPARE(::lchown(trash.constData(), attacker->uid(), attacker->gid()), 0);
    } else {
        QCOMPARE(::rename(volume.lure.constData(), trash.constData()), 0);
    }
    const ChildTest child =
        rerunInChild(unprivileged::kChildVariable, {}, 120000, QString::fromUtf8(volume.top));
    QVERIFY2(child.passed, child.output.constData());
    const QMap<QByteArray, QByteArray> found = filesOn(QString::fromUtf8(volume.top));
    QCOMPARE(found.keys(secret(0)).size(), 1);
    QCOMPARE(readableBy(*attacker, found.keys(secret(0))), 0);
}

// A shared volume whose top folder the user may not add to can have no trash of theirs: there,
// as on a volume in memory, Delete deletes for good, and nothing is made anywhere.
void SharedTrashTest::aVolumeWithNoRoomForATrashDeletesForGood()
{
    if (qEnvironmentVariableIsSet(unprivileged::kChildVariable)) {
        const QByteArray top = qgetenv(unprivileged::kChildVariable);
        QByteArray output;
        QCOMPARE(unprivileged::runWithoutPrivileges(&output), unprivileged::Outcome::GoOn);
        QVERIFY(writeRaw(top + "/victim/src/a.txt", secret(0)));
        FormFixture fixture;
        fixture.drives.addDrive(u'D', top, QStringLiteral("STICK"));
        fixture.openSource(QStringLiteral("D:\\victim\\src"));
        fixture.select({QStringLiteral("a.txt")});
        fixture.form().cmdKillFile->click();
        QVERIFY(fixture.boxes.empty());
        QVERIFY(!QFileInfo::exists(QString::fromUtf8(top + "/victim/src/a.txt")));
        return;
    }
    SECOND_USER_OR_SKIP(attacker);
    SharedVolume volume;
    if (!volume.make(*attacker, Top::Closed, &failure)) {
        QSKIP(qPrintable(failure));
    }
    const ChildTest child =
        rerunInChild(unprivileged::kChildVariable, {}, 120000, QString::fromUtf8(volume.top));
    QVERIFY2(child.passed, child.output.constData());
    QCOMPARE(filesOn(QString::fromUtf8(volume.top)).keys(secret(0)), QList<QByteArray>{});
    QVERIFY(!QFileInfo::exists(QString::fromUtf8(volume.top + '/' + kTrashName)));
}

QTEST_MAIN(SharedTrashTest)
#include "tst_shared_trash.moc"
