// Commands on real shares, as root: a Delete on sshfs cancelled midway, and a FUSE server of the
// test's own that stops answering, which must never hold the window for more than a moment
// after Cancel (a Delete, a Sort, the folder named at the start) and loses nothing once it
// answers again.
#include "form_fixture.h"
#include "real_media.h"
#include "runtime/forms/program_end.h"
#include "runtime/forms/progress_window.h"
#include "runtime/forms/withdrawn_jobs.h"

#include <QAction>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;
using runtime::ProgressWindow;

namespace {

// The window gives the user back control within this long of Cancel, however long a server takes.
constexpr qint64 kGivenBackMs = 1000;

// A FUSE file system (tests/fuse/pausing_server.py) serving a folder, which stops answering
// while pause() holds it: every request waits until answer().
class PausingServer {
public:
    static std::unique_ptr<PausingServer> start(const QString& folder, QString* failure)
    {
        *failure = real_media::whyNot({"fusermount"});
        if (failure->isEmpty() && !QFile::exists(u"/dev/fuse"_s)) {
            *failure = u"no /dev/fuse here"_s;
        }
        if (failure->isEmpty() &&
            QProcess::execute(u"/usr/bin/python3"_s, {u"-c"_s, u"import fusepy"_s}) != 0) {
            *failure = u"python3-fusepy is not installed (make test installs it)"_s;
        }
        if (!failure->isEmpty()) {
            return nullptr;
        }
        auto server = std::unique_ptr<PausingServer>(new PausingServer(folder));
        QDir().mkpath(server->served());
        QDir().mkpath(server->mountPoint());
        server->process_.setProcessChannelMode(QProcess::ForwardedChannels);
        server->process_.start(u"/usr/bin/python3"_s,
                               {QStringLiteral(VELMORA_PAUSING_SERVER), server->served(),
                                server->mountPoint(), server->pauseFile_});
        QElapsedTimer clock;
        clock.start();
        while (!server->mounted() && clock.elapsed() < 10000) {
            QThread::msleep(20);
        }
        if (!server->mounted()) {
            *failure = u"the FUSE server did not mount "_s + server->mountPoint();
            return nullptr;
        }
        return server;
    }

    ~PausingServer()
    {
        answer();
        real_media::detach(mountPoint());
        if (const qint64 pid = process_.processId(); pid > 0) {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        }
        process_.waitForFinished(10000);
    }

    QString served() const { return folder_ + u"/served"_s; }
    QString pauseFile() const { return pauseFile_; }
    QString mountPoint() const { return folder_ + u"/mnt"_s; }
    void pause() const
    {
        QFile flag(pauseFile_);
        QVERIFY(flag.open(QIODevice::WriteOnly));
    }
    void answer() const { QFile::remove(pauseFile_); }

private:
    explicit PausingServer(const QString& folder)
        : folder_(folder), pauseFile_(folder + u"/pause"_s)
    {
    }

    bool mounted() const
    {
        QFile table(u"/proc/self/mountinfo"_s);
        return table.open(QIODevice::ReadOnly) &&
               table.readAll().contains(' ' + QFile::encodeName(mountPoint()) + ' ');
    }

    const QString folder_;
    const QString pauseFile_;
    QProcess process_;
};

// The test's own server, mounted below the fixture's drive C:, or the test skipped with the
// reason: a macro, since QSKIP must return from the test function itself.
#define PAUSING_SERVER_OR_SKIP(server, fixture)                                     \
    QString server##Failure;                                                        \
    const auto server =                                                             \
        PausingServer::start((fixture).hostPath(u"c/pausing"_s), &server##Failure); \
    if (!server) {                                                                  \
        QSKIP(qPrintable(server##Failure));                                         \
    }

// Should the window not come back, the server answers after all, a while later, and the test
// fails rather than waits for ever. Late enough that a busy machine's progress window and Cancel
// still come first: answered before them, the command would simply finish.
class AnswerAfterAll {
public:
    explicit AnswerAfterAll(const PausingServer& server)
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [&server] { server.answer(); });
        timer_.start(10'000);
    }

private:
    QTimer timer_;
};

ProgressWindow* shownProgressWindow(FormFixture& fixture)
{
    ProgressWindow* window = fixture.form().findChild<ProgressWindow*>();
    return window != nullptr && window->isVisible() ? window : nullptr;
}

// Starts the command, and Cancel as soon as the progress window shows, after check has looked at
// it; returns how long the command held on after Cancel.
qint64 startAndCancel(FormFixture& fixture, const std::function<void()>& start,
                      const std::function<void(ProgressWindow*)>& check = {})
{
    QElapsedTimer sinceCancel;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (ProgressWindow* window = shownProgressWindow(fixture)) {
            watch.stop();
            if (check) {
                check(window);
            }
            sinceCancel.start();
            window->cmdCancel->click();
        }
    });
    watch.start();
    start();
    return sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
}

qint64 clickAndCancel(FormFixture& fixture, QPushButton* button,
                      const std::function<void(ProgressWindow*)>& check = {})
{
    return startAndCancel(
        fixture, [button] { button->click(); }, check);
}

// The files, each holding its own name, written into the server's folder and listed in File1
// through the share, all selected.
bool listSelected(FormFixture& fixture, const QString& served, const QString& windowsFolder,
                  const QStringList& names)
{
    QDir().mkpath(served);
    for (const QString& name : names) {
        QFile file(served + u'/' + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(name.toUtf8()) != name.toUtf8().size()) {
            return false;
        }
    }
    fixture.openSource(windowsFolder);
    if (!QTest::qWaitFor([&] { return fixture.form().File1->count() == names.size(); }, 10000)) {
        return false;
    }
    fixture.select(names);
    return true;
}

bool withdrawnRunsEnded()
{
    return QTest::qWaitFor([] { return runtime::WithdrawnJobs::instance().empty(); }, 20000);
}

// The names a trash under the folder holds (its files/ folders, however deep).
// The names in the trashes below folder: of its files, in files/, or of their descriptions,
// in info/.
QStringList trashedNames(const QString& folder, const QString& part = u"files"_s)
{
    QStringList names;
    QDirIterator found(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (found.hasNext()) {
        const QFileInfo file(found.next());
        if (file.path().endsWith(u'/' + part) && file.path().contains(u"Trash"_s)) {
            names << (part == u"info"_s ? file.fileName().chopped(10) : file.fileName());
        }
    }
    names.sort();
    return names;
}

QStringList numberedNames(int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i) {
        names << u"file%1.txt"_s.arg(i, 4, 10, QChar(u'0'));
    }
    return names;
}

// Three files in C:\src for a Sort onto the server, each holding its own name, and the empty
// folder "out" on the server for them; returns their names.
QStringList writeSortSources(const FormFixture& fixture, const PausingServer& server)
{
    const QStringList names = numberedNames(3);
    fixture.makeFolder(u"c/src"_s);
    for (const QString& name : names) {
        fixture.writeFile(u"c/src/"_s + name, name.toUtf8());
    }
    QDir().mkpath(server.served() + u"/out"_s);
    return names;
}

// The Sort's sources written and listed, all selected, and the folder "out" on the server
// opened as its target; returns their names.
QStringList listSortOntoServer(FormFixture& fixture, const PausingServer& server)
{
    const QStringList names = writeSortSources(fixture, server);
    fixture.openSource(u"C:\\src"_s);
    fixture.openTarget(u"C:\\pausing\\mnt\\out"_s);
    fixture.select(names);
    return names;
}

// Each file either still in its folder with its contents, or in a trash; the ones gone are the
// first ones of the list. Returns how many are gone.
int checkNothingLost(const QString& folder, const QStringList& names, const QStringList& trashed)
{
    int gone = 0;
    for (const QString& name : names) {
        const QString path = folder + u'/' + name;
        if (QFileInfo::exists(path)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != name.toUtf8()) {
                qWarning() << "changed:" << path;
                return -1;
            }
            continue;
        }
        if (gone != names.indexOf(name) || !trashed.contains(name)) {
            qWarning() << "lost or out of order:" << name;
            return -1;
        }
        ++gone;
    }
    return gone;
}

// The monotonic clock, which every process reads alike.
qint64 monotonicMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

// The threads of the process but those held in a FUSE request, and its first one unless it has
// ended, each as "id state wait".
QStringList threadsNotInAServersRequest(qint64 process)
{
    QStringList left;
    const QString tasks = u"/proc/%1/task"_s.arg(process);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + u'/' + task + u"/stat"_s);
        QFile wait(tasks + u'/' + task + u"/wchan"_s);
        if (!stat.open(QIODevice::ReadOnly) || !wait.open(QIODevice::ReadOnly)) {
            continue;  // gone meanwhile
        }
        const QByteArray fields = stat.readAll();
        const QByteArray state = fields.mid(fields.lastIndexOf(')') + 2, 1);
        const QByteArray waitsIn = wait.readAll();
        const bool ended = task.toLongLong() == process && state == "Z";
        if (!ended && waitsIn != "request_wait_answer") {
            left << task + u' ' + QString::fromLatin1(state) + u' ' + QString::fromLatin1(waitsIn);
        }
    }
    return left;
}

// The program's end, as the window knows it: in the child process, the window on the server's
// folder, the Sort made to hang and cancelled (or the window closed while it hangs), the window
// closed and the event loop run to the end. Prints when it closed the window; the test process
// then ends as the program does, with the destructors after its event loop.
void closeWithARunStuck(const QString& shared, bool cancelFirst)
{
    FormFixture fixture;
    QVERIFY(QFile::link(shared, fixture.hostPath(u"c/shared"_s)));
    std::printf("temporary folder: %s\n", qPrintable(fixture.temporary.path()));
    fixture.form().show();
    fixture.openSource(u"C:\\shared\\src"_s);
    fixture.openTarget(u"C:\\shared\\pausing\\mnt\\out"_s);
    // Both lists read before the server stops answering.
    QVERIFY(QTest::qWaitFor([&] { return fixture.form().File1->count() == 3; }, 10000));
    QVERIFY(fixture.awaitTicks(2));
    QTimer::singleShot(0, [&] {
        fixture.select(fixture.listedNames());
        QFile pause(shared + u"/pausing/pause"_s);
        QVERIFY(pause.open(QIODevice::WriteOnly));
        const auto closeNow = [&] {
            std::printf("closed at %lld\n", monotonicMs());
            std::fflush(stdout);
            fixture.form().close();
        };
        if (cancelFirst) {
            clickAndCancel(fixture, fixture.form().cmd1);
            QVERIFY(!runtime::WithdrawnJobs::instance().empty());
            closeNow();
        } else {
            clickAndCancel(fixture, fixture.form().cmd1, [&](ProgressWindow*) { closeNow(); });
        }
    });
    QCOMPARE(runtime::execToTheEnd(), 0);
}

}  // namespace

class CommandsOnSharesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void deleteOnSshfsCancelledMidway();
    void deleteOnAServerThatStopsAnswering();
    void sortCancelOnAServerThatStopsAnswering();
    void startFolderOnAServerThatStopsAnswering();
    void takeBackOnAServerThatStopsAnswering();
    void closingWhileARunIsStuck_data();
    void closingWhileARunIsStuck();
};

// The files before the Cancel are in the share's trash, the rest are as they were.
void CommandsOnSharesTest::deleteOnSshfsCancelledMidway()
{
    FormFixture fixture;
    QString failure;
    const auto share = real_media::SshfsShare::start(fixture.hostPath(u"c/share"_s), &failure);
    if (!share) {
        QSKIP(qPrintable(failure));
    }
    const QStringList names = numberedNames(1000);
    QVERIFY(listSelected(fixture, share->exported() + u"/src"_s, u"C:\\share\\mnt\\src"_s, names));

    clickAndCancel(fixture, fixture.form().cmdKillFile);
    QVERIFY(withdrawnRunsEnded());
    const int gone = checkNothingLost(
        share->exported() + u"/src"_s, names,
        trashedNames(share->exported()) + trashedNames(qEnvironmentVariable("XDG_DATA_HOME")));
    QVERIFY2(gone > 0 && gone < names.size(), qPrintable(QString::number(gone)));
    // The descriptions written ahead of the Cancel are gone again.
    QCOMPARE(trashedNames(share->exported(), u"info"_s), trashedNames(share->exported()));
    QVERIFY(fixture.boxes.empty());
    QVERIFY(fixture.form().mnuEditUndo->isEnabled());
}

// Stuck in the server's first answer, the Delete gives the window back within a second of
// Cancel; the file it was deleting when the server answers again is the only one it deletes.
void CommandsOnSharesTest::deleteOnAServerThatStopsAnswering()
{
    FormFixture fixture;
    PAUSING_SERVER_OR_SKIP(server, fixture);
    const QStringList names = numberedNames(5);
    QVERIFY(listSelected(fixture, server->served() + u"/src"_s, u"C:\\pausing\\mnt\\src"_s, names));

    server->pause();
    const AnswerAfterAll deadline(*server);
    QString shown;
    const qint64 heldOn =
        clickAndCancel(fixture, fixture.form().cmdKillFile,
                       [&](ProgressWindow* window) { shown = window->lblFile->text(); });
    QCOMPARE(shown, u"Удаляю: file0001.txt"_s);
    QVERIFY2(heldOn >= 0 && heldOn < kGivenBackMs, qPrintable(QString::number(heldOn)));
    QVERIFY(!runtime::WithdrawnJobs::instance().empty());
    server->answer();
    QVERIFY(withdrawnRunsEnded());
    const int gone = checkNothingLost(
        server->served() + u"/src"_s, names,
        trashedNames(server->served()) + trashedNames(qEnvironmentVariable("XDG_DATA_HOME")));
    QVERIFY2(gone == 0 || gone == 1, qPrintable(QString::number(gone)));
    QCOMPARE(fixture.form().mnuEditUndo->isEnabled(), gone == 1);
    QVERIFY(fixture.boxes.empty());
}

// The Sort onto the server gives the window back within a second of Cancel; the next Sort waits
// for the stuck one, saying so, and once the server answers sorts every file, with nothing of
// the cancelled one's copies left.
void CommandsOnSharesTest::sortCancelOnAServerThatStopsAnswering()
{
    FormFixture fixture;
    PAUSING_SERVER_OR_SKIP(server, fixture);
    const QStringList names = listSortOntoServer(fixture, *server);

    server->pause();
    const AnswerAfterAll deadline(*server);
    const qint64 heldOn = clickAndCancel(fixture, fixture.form().cmd1);
    QVERIFY2(heldOn >= 0 && heldOn < kGivenBackMs, qPrintable(QString::number(heldOn)));
    QVERIFY(fixture.boxes.empty());

    QString waiting;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (ProgressWindow* window = shownProgressWindow(fixture)) {
            watch.stop();
            waiting = window->lblFile->text();
            server->answer();
        }
    });
    watch.start();
    fixture.select(names);
    fixture.form().cmd1->click();
    QCOMPARE(waiting, u"Жду, пока остановится прерванная команда: сервер не отвечает..."_s);
    QVERIFY(runtime::WithdrawnJobs::instance().empty());
    QVERIFY(fixture.boxes.empty());
    const QStringList entries =
        QDir(server->served() + u"/out"_s).entryList(QDir::Files | QDir::Hidden | QDir::System);
    QCOMPARE(entries, names);
    for (const QString& name : names) {
        QFile copy(server->served() + u"/out/"_s + name);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), name.toUtf8());
        QVERIFY(fixture.exists(u"c/src/"_s + name));
    }
}

// `velmora FOLDER` on a server that does not answer opens its window without the folder, with
// the line that says so, within a second.
void CommandsOnSharesTest::startFolderOnAServerThatStopsAnswering()
{
    FormFixture fixture;
    PAUSING_SERVER_OR_SKIP(server, fixture);
    QDir().mkpath(server->served() + u"/src"_s);
    server->pause();
    QProcess program;
    const auto stop = qScopeGuard([&] {
        server->answer();
        if (const qint64 pid = program.processId(); pid > 0) {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        }
        program.waitForFinished(10000);
    });
    QElapsedTimer clock;
    clock.start();
    program.start(QStringLiteral(VELMORA_PROGRAM), {server->mountPoint() + u"/src"_s});
    QVERIFY(program.waitForStarted());
    QByteArray said;
    const QByteArray notOpened = u"не открыта"_s.toUtf8();
    while (!said.contains(notOpened) && clock.elapsed() < 5000) {
        program.waitForReadyRead(50);
        said += program.readAllStandardError();
    }
    const qint64 took = clock.elapsed();
    QVERIFY2(said.contains(QFile::encodeName(server->mountPoint() + u"/src"_s)), said.constData());
    QVERIFY2(took < kGivenBackMs, qPrintable(QString::number(took)));
    QCOMPARE(program.state(), QProcess::Running);
}

// A Ctrl+Z stuck on the server gives the window back within a second of Cancel; the copy it was
// taking back when the server answers again, edited since the Sort, is left as it is and named
// in the take-back's box, shown then.
void CommandsOnSharesTest::takeBackOnAServerThatStopsAnswering()
{
    FormFixture fixture;
    PAUSING_SERVER_OR_SKIP(server, fixture);
    const QStringList names = listSortOntoServer(fixture, *server);
    fixture.form().cmd1->click();
    QCOMPARE(QDir(server->served() + u"/out"_s).entryList(QDir::Files), names);
    for (const QString& name : names) {
        QFile copy(server->mountPoint() + u"/out/"_s + name);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QVERIFY(copy.write("edited since the sort") > 0);
    }

    server->pause();
    const AnswerAfterAll deadline(*server);
    const qint64 heldOn = startAndCancel(fixture, [&] { fixture.form().mnuEditUndo->trigger(); });
    QVERIFY2(heldOn >= 0 && heldOn < kGivenBackMs, qPrintable(QString::number(heldOn)));
    QVERIFY(!runtime::WithdrawnJobs::instance().empty());
    QVERIFY(fixture.boxes.empty());
    server->answer();
    QVERIFY(withdrawnRunsEnded());
    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes.front().text.split(u'\n'),
             (QStringList{u"Не удалось отменить для этих файлов: их изменили или их место "
                          u"заняли после команды, или их удалили без корзины."_s,
                          QString(), u"C:\\pausing\\mnt\\out\\"_s + names.back()}));
    for (const QString& name : names) {
        QFile copy(server->served() + u"/out/"_s + name);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("edited since the sort"));
    }
}

void CommandsOnSharesTest::closingWhileARunIsStuck_data()
{
    QTest::addColumn<bool>("cancelFirst");
    QTest::newRow("cancelled, then closed") << true;
    QTest::newRow("closed while it hangs") << false;
}

// The program ends within a moment of its window closing, though a Sort it ran is still stuck
// on a server that does not answer (its thread can never be joined), and once the server
// answers again, nothing of that Sort takes a name on the target.
void CommandsOnSharesTest::closingWhileARunIsStuck()
{
    QFETCH(bool, cancelFirst);
    if (const QString shared = qEnvironmentVariable("VELMORA_STUCK_SORT_FOLDER");
        !shared.isEmpty()) {
        closeWithARunStuck(shared, cancelFirst);
        return;
    }
    FormFixture fixture;
    PAUSING_SERVER_OR_SKIP(server, fixture);
    const QStringList names = writeSortSources(fixture, *server);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"VELMORA_STUCK_SORT_FOLDER"_s, fixture.hostPath(u"c"_s));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(QTest::currentTestFunction()) + u':' +
                 QString::fromLatin1(QTest::currentDataTag())});
    const auto stop = qScopeGuard([&] {
        server->answer();
        child.waitForFinished(10000);
        const QString folder = QRegularExpression(u"temporary folder: (/tmp/\\S+)"_s)
                                   .match(QString::fromLocal8Bit(child.readAll()))
                                   .captured(1);
        if (!folder.isEmpty()) {
            QDir(folder).removeRecursively();
        }
    });
    QByteArray said;
    const QRegularExpression closedAt(u"closed at (\\d+)"_s);
    while (!closedAt.match(QString::fromLatin1(said)).hasMatch() && child.waitForReadyRead(10000)) {
        said += child.peek(1 << 20);
    }
    const QRegularExpressionMatch closed = closedAt.match(QString::fromLatin1(said));
    QVERIFY2(closed.hasMatch(), said.constData());
    // The kernel keeps a thread in a FUSE request its server has taken until the server answers,
    // even in a process that has ended: all that may be left of the program is such threads.
    QStringList left;
    while (monotonicMs() - closed.captured(1).toLongLong() < 2 * kGivenBackMs) {
        left = threadsNotInAServersRequest(child.processId());
        if (left.isEmpty()) {
            break;
        }
        QThread::msleep(20);
    }
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u", "_s)));
    server->answer();
    QVERIFY(child.waitForFinished(5000));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAll().constData());

    // The requests the ended program left with the server are answered now.
    QTest::qWait(1000);
    QCOMPARE(QDir(server->served() + u"/out"_s).entryList(QDir::Files), QStringList());
    for (const QString& name : names) {
        QCOMPARE(fixture.readFile(u"c/src/"_s + name), name.toUtf8());
    }
}

QTEST_MAIN(CommandsOnSharesTest)
#include "tst_commands_on_shares.moc"
