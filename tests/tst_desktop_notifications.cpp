// The desktop told of a long command's end behind the window, through a real notification
// server: a private session bus of the test's own with dunst on it (on a virtual X server of its
// own), every call to the notification service recorded by dbus-monitor on that bus, and what
// dunst shows counted by dunst.
#include "copy_hold.h"
#include "form_fixture.h"

#include "runtime/forms/desktop_notifier.h"
#include "runtime/forms/progress_window.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using runtime::ProgressWindow;

namespace {

constexpr int kPatienceMs = 10000;
// A run longer than this counts as long here: a held sort runs past it, an unheld one not.
constexpr std::chrono::milliseconds kLongInTests = 300ms;
// Longer than the notifier waits before it looks at the window.
constexpr int kNoticeWouldBeOutMs = 1000;

const QString kService = QStringLiteral("org.freedesktop.Notifications");

// One call to the notification service as the bus carried it.
struct ServiceCall {
    QString member;
    QStringList strings;  // every string argument in order, the hints' among them
};

// A server the test starts, stopped by its process id however the test ends.
class Server {
public:
    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() { stop(); }

    QProcess process;

    // Starts it and reads the first line it writes, for a server that announces where it is.
    QString startAndReadLine(const QString& program, const QStringList& arguments)
    {
        process.start(program, arguments);
        if (!process.waitForStarted()) {
            return {};
        }
        while (!process.canReadLine() && process.waitForReadyRead(kPatienceMs)) {
        }
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning) {
            return;
        }
        process.terminate();  // SIGTERM to its process id
        if (!process.waitForFinished(kPatienceMs)) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// The bus's configuration: a session bus that starts no service by itself, so that only the
// servers the test starts answer on it.
QByteArray busConfiguration(const QString& folder)
{
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir=%1</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n")
        .arg(folder)
        .toUtf8();
}

// The calls to the service in dbus-monitor's text: a message is a line at the margin and the
// indented lines of its arguments below it.
std::vector<ServiceCall> serviceCalls(const QString& recorded)
{
    static const QRegularExpression member(QStringLiteral("; member=(\\w+)$"));
    static const QRegularExpression string(QStringLiteral("string \"(.*)\"$"));
    std::vector<ServiceCall> calls;
    for (const QString& line : recorded.split(u'\n')) {
        if (line.startsWith(u"method call") &&
            line.contains(u"; interface=org.freedesktop.Notifications;")) {
            calls.push_back({member.match(line).captured(1), {}});
        } else if (!calls.empty() && line.startsWith(u' ')) {
            if (const QRegularExpressionMatch match = string.match(line); match.hasMatch()) {
                calls.back().strings << match.captured(1);
            }
        } else if (!line.isEmpty()) {
            calls.push_back({});  // a message of another kind, whose arguments are not a call's
        }
    }
    std::erase_if(calls, [](const ServiceCall& call) { return call.member.isEmpty(); });
    return calls;
}

// dunst's own count of the notifications it shows or has yet to show, or -1 where it gives none.
int shownByServer()
{
    int shown = 0;
    for (const QString& property : {u"displayedLength"_qs, u"waitingLength"_qs}) {
        QDBusMessage get =
            QDBusMessage::createMethodCall(kService, u"/org/freedesktop/Notifications"_qs,
                                           u"org.freedesktop.DBus.Properties"_qs, u"Get"_qs);
        get << u"org.dunstproject.cmd0"_qs << property;
        const QDBusMessage answer = QDBusConnection::sessionBus().call(get);
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
            return -1;
        }
        shown += answer.arguments().front().value<QDBusVariant>().variant().toInt();
    }
    return shown;
}

void closeAllShown()
{
    QDBusMessage close =
        QDBusMessage::createMethodCall(kService, u"/org/freedesktop/Notifications"_qs,
                                       u"org.dunstproject.cmd0"_qs, u"NotificationCloseAll"_qs);
    QCOMPARE(QDBusConnection::sessionBus().call(close).type(), QDBusMessage::ReplyMessage);
}

}  // namespace

class DesktopNotificationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void longCommandEndedBehindTheWindow_data();
    void longCommandEndedBehindTheWindow();
    void noNoticeWhileSeenOrSoon_data();
    void noNoticeWhileSeenOrSoon();
    void noServiceIsNoError();

public:
    enum class Command { Sort, CancelledSort, CancelledBetweenFiles, FailedSort, Delete, TakeBack };
    Q_ENUM(Command)

private:
    bool startNotificationServer();
    void run(Command command, bool behind);
    // The calls to the service from the recording's mark on, once the program's connection has
    // sent all it was going to: a call of the test's own on the same connection comes after them.
    std::vector<ServiceCall> callsSinceMark();

    QTemporaryDir folder_;
    Server display_;
    Server bus_;
    Server notificationServer_;
    Server monitor_;
    QString busAddress_;
    QString displayName_;
    QString recorded_;
    qsizetype mark_ = 0;
    std::unique_ptr<FormFixture> fixture_;
    std::unique_ptr<QWidget> elsewhere_;  // the window that is active instead
};

void DesktopNotificationsTest::initTestCase()
{
    if (geteuid() != 0) {
        QSKIP("starts a notification server of its own, which the tests do as root (in CI)");
    }
    for (const char* program : {"Xvfb", "dbus-daemon", "dbus-monitor", "dunst"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            QSKIP(qPrintable(u"%1 is not installed (make test installs it)"_qs.arg(
                QString::fromLatin1(program))));
        }
    }
    QVERIFY(folder_.isValid());
    // dunst draws its notifications on an X display; the window itself stays offscreen.
    displayName_ = u":"_qs + display_.startAndReadLine(u"Xvfb"_qs, {u"-displayfd"_qs, u"1"_qs,
                                                                    u"-nolisten"_qs, u"tcp"_qs});
    QVERIFY2(displayName_.size() > 1, "Xvfb names no display");

    QFile configuration(folder_.filePath(u"bus.conf"_qs));
    QVERIFY(configuration.open(QIODevice::WriteOnly));
    QVERIFY(configuration.write(busConfiguration(folder_.path())) > 0);
    configuration.close();
    busAddress_ = bus_.startAndReadLine(
        u"dbus-daemon"_qs,
        {u"--config-file="_qs + configuration.fileName(), u"--nofork"_qs, u"--print-address=1"_qs});
    QVERIFY2(!busAddress_.isEmpty(), "dbus-daemon names no address");

    QVERIFY(startNotificationServer());

    monitor_.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&monitor_.process, &QProcess::readyReadStandardOutput, this,
            [this] { recorded_ += QString::fromUtf8(monitor_.process.readAllStandardOutput()); });
    monitor_.process.start(u"dbus-monitor"_qs,
                           {u"--address"_qs, busAddress_,
                            u"type='method_call',interface='org.freedesktop.Notifications'"_qs});
    QVERIFY(monitor_.process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(recorded_.contains(u"NameAcquired"_qs), kPatienceMs);

    // The program's own connection, made on first use, goes to this bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.toUtf8());
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService));
}

// dunst, on the test's display and bus, with no settings but its own defaults.
bool DesktopNotificationsTest::startNotificationServer()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_qs, displayName_);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_qs, busAddress_);
    environment.insert(u"XDG_CONFIG_HOME"_qs, folder_.filePath(u"config"_qs));
    notificationServer_.process.setProcessEnvironment(environment);
    notificationServer_.process.setProcessChannelMode(QProcess::ForwardedChannels);
    notificationServer_.process.start(u"dunst"_qs, {});
    if (!notificationServer_.process.waitForStarted()) {
        return false;
    }
    QDBusConnection watch = QDBusConnection::connectToBus(busAddress_, u"server watch"_qs);
    const bool registered = QTest::qWaitFor(
        [&] { return watch.interface()->isServiceRegistered(kService).value(); }, kPatienceMs);
    QDBusConnection::disconnectFromBus(u"server watch"_qs);
    return registered;
}

void DesktopNotificationsTest::init()
{
    runtime::testing::setLongCommandTime(kLongInTests);
    fixture_ = std::make_unique<FormFixture>();
    fixture_->makeFolder(u"c/Src"_qs);
    fixture_->makeFolder(u"c/Out"_qs);
    elsewhere_ = std::make_unique<QWidget>();
    elsewhere_->setWindowTitle(u"another program"_qs);
    if (QDBusConnection::sessionBus().interface()->isServiceRegistered(kService)) {
        closeAllShown();
    }
}

void DesktopNotificationsTest::cleanup()
{
    elsewhere_.reset();
    fixture_.reset();
    runtime::testing::setLongCommandTime(5s);
}

// Runs the command on files of its own in the real window, the window behind another or at the
// front when the command ends. A sort is long, held until its progress window shows; a Delete
// and a take-back run on files that ask no time, and count as long when the test says so.
void DesktopNotificationsTest::run(Command command, bool behind)
{
    FormFixture& fixture = *fixture_;
    Form1& form = fixture.form();
    const auto activate = [](QWidget* window) {
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
    };
    const QStringList names{u"DSC_0040.JPG"_qs, u"DSC_0041.JPG"_qs, u"DSC_0042.JPG"_qs,
                            u"DSC_0043.JPG"_qs};
    for (const QString& name : names) {
        fixture.writeFile(u"c/Src/"_qs + name, name.toUtf8());
    }
    if (command == Command::FailedSort) {
        fixture.makeFolder(u"c/Out/DSC_0042.JPG"_qs);  // a folder has the name the sort needs
    }
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    fixture.openSource(u"C:\\Src"_qs);
    fixture.openTarget(u"C:\\Out"_qs);
    fixture.select(names);
    QTRY_COMPARE(selectedNames(form.File1), names);
    activate(behind ? elsewhere_.get() : &form);
    if (command == Command::Delete) {
        runtime::testing::setLongCommandTime(0ms);
        mark_ = recorded_.size();
        form.cmdKillFile->click();
        return;
    }
    if (command == Command::TakeBack) {
        runtime::testing::setLongCommandTime(5s);
        form.cmd1->click();  // a quick sort, told to no one
        QVERIFY(form.mnuEditUndo->isEnabled());
        runtime::testing::setLongCommandTime(0ms);
        mark_ = recorded_.size();
        form.mnuEditUndo->trigger();
        return;
    }
    // Held before its first piece, or after its last, where the copy has no more to stop at.
    const bool beforeTheTarget =
        command == Command::FailedSort || command == Command::CancelledBetweenFiles;
    const QString held = beforeTheTarget ? u"DSC_0041.JPG"_qs : u"DSC_0042.JPG"_qs;
    CopyHold hold(held, command == Command::CancelledBetweenFiles ? held.size() : 0);
    mark_ = recorded_.size();
    sortHeld(fixture, hold, [&] {
        QTRY_VERIFY(form.findChild<ProgressWindow*>() != nullptr &&
                    form.findChild<ProgressWindow*>()->isVisible());
        ProgressWindow* progress = form.findChild<ProgressWindow*>();
        QTRY_COMPARE(progress->lblFile->text(), u"Сортирую: "_qs + held);
        if (behind) {
            activate(elsewhere_.get());  // the progress window took the focus as it showed
        } else {
            QVERIFY(QApplication::activeWindow() == progress);
        }
        if (command == Command::CancelledSort || command == Command::CancelledBetweenFiles) {
            progress->cmdCancel->click();
        }
    });
}

std::vector<ServiceCall> DesktopNotificationsTest::callsSinceMark()
{
    QTest::qWait(kNoticeWouldBeOutMs);
    const qsizetype marked = recorded_.size();
    QDBusMessage information = QDBusMessage::createMethodCall(
        kService, u"/org/freedesktop/Notifications"_qs, kService, u"GetServerInformation"_qs);
    static_cast<void>(QDBusConnection::sessionBus().call(information));
    const auto markReached = [&] {
        return recorded_.indexOf(u"member=GetServerInformation"_qs, marked) >= 0;
    };
    if (!QTest::qWaitFor(markReached, kPatienceMs)) {
        qWarning("the recording never showed the test's own call");
        return {};
    }
    std::vector<ServiceCall> calls = serviceCalls(recorded_.mid(mark_));
    std::erase_if(calls, [](const ServiceCall& call) { return call.member != u"Notify"; });
    return calls;
}

void DesktopNotificationsTest::longCommandEndedBehindTheWindow_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("sort") << Command::Sort << u"Отсортировано 4 файла"_qs << QString()
                          << QStringList();
    QTest::newRow("sort cancelled")
        << Command::CancelledSort << u"Сортировка остановлена на файле DSC_0042.JPG"_qs
        << u"Отсортировано 2 файла"_qs << QStringList();
    QTest::newRow("sort cancelled between files")
        << Command::CancelledBetweenFiles << u"Сортировка остановлена на файле DSC_0042.JPG"_qs
        << u"Отсортировано 2 файла"_qs << QStringList();
    // The seed's failure box is still shown.
    QTest::newRow("sort failed") << Command::FailedSort
                                 << u"Сортировка остановлена на файле DSC_0042.JPG"_qs
                                 << u"Отсортировано 2 файла"_qs
                                 << QStringList{u"Ошибка при сортировке!"_qs};
    QTest::newRow("delete") << Command::Delete << u"Удалено 4 файла"_qs << QString()
                            << QStringList();
    QTest::newRow("take-back") << Command::TakeBack << u"Возвращено 4 файла"_qs << QString()
                               << QStringList();
}

void DesktopNotificationsTest::longCommandEndedBehindTheWindow()
{
    QFETCH(Command, command);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    QFETCH(QStringList, boxes);
    run(command, true);
    QVERIFY(!QTest::currentTestFailed());

    const std::vector<ServiceCall> calls = callsSinceMark();
    QCOMPARE(calls.size(), std::size_t(1));
    const ServiceCall& notify = calls.front();
    // app_name, app_icon (the installed icon's name), summary, body, the hint naming the menu
    // entry; and the server shows it.
    QCOMPARE(notify.strings, (QStringList{u"Velmora"_qs, u"velmora"_qs, summary, body,
                                          u"desktop-entry"_qs, u"velmora"_qs}));
    QCOMPARE(shownByServer(), 1);
    QStringList shown;
    for (const runtime::MessageBoxRequest& box : fixture_->boxes) {
        shown << box.text;
    }
    QCOMPARE(shown, boxes);
}

void DesktopNotificationsTest::noNoticeWhileSeenOrSoon_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<bool>("behind");
    QTest::addColumn<int>("longFromMs");
    const int longInTests = static_cast<int>(kLongInTests.count());
    QTest::newRow("long sort ended at the window") << Command::Sort << false << longInTests;
    QTest::newRow("long sort failed at the window") << Command::FailedSort << false << longInTests;
    QTest::newRow("long delete at the window") << Command::Delete << false << longInTests;
    // Held until its progress window shows, half a second, which is not long by the real measure.
    QTest::newRow("sort of under 5 s behind") << Command::Sort << true << 5000;
}

void DesktopNotificationsTest::noNoticeWhileSeenOrSoon()
{
    QFETCH(Command, command);
    QFETCH(bool, behind);
    QFETCH(int, longFromMs);
    runtime::testing::setLongCommandTime(std::chrono::milliseconds(longFromMs));
    run(command, behind);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(callsSinceMark().size(), std::size_t(0));
    QCOMPARE(shownByServer(), 0);
}

// With no notification server on the bus, the call goes out to no one: nothing is printed and the
// window goes on. The server is back for whatever runs after.
void DesktopNotificationsTest::noServiceIsNoError()
{
    notificationServer_.stop();
    QTRY_VERIFY_WITH_TIMEOUT(
        !QDBusConnection::sessionBus().interface()->isServiceRegistered(kService), kPatienceMs);
    // Any warning but the offscreen platform's own about the window's size.
    QTest::failOnWarning(
        QRegularExpression(u"^(?!This plugin does not support propagateSizeHints)"_qs));
    run(Command::Sort, true);
    QVERIFY(!QTest::currentTestFailed());
    const std::vector<ServiceCall> calls = callsSinceMark();
    QCOMPARE(calls.size(), std::size_t(1));
    QVERIFY(fixture_->boxes.empty());
    QCOMPARE(fixture_->readFile(u"c/Out/DSC_0043.JPG"_qs), QByteArray("DSC_0043.JPG"));
    QVERIFY(startNotificationServer());
}

QTEST_MAIN(DesktopNotificationsTest)
#include "tst_desktop_notifications.moc"
