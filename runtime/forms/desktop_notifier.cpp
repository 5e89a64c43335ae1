// The notification's texts, the look at the window a moment after the command's end, and the
// Notify call on the session bus.
#include "desktop_notifier.h"

#include "message_box.h"
#include "russian_plural.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <utility>

namespace runtime {
namespace {

using namespace std::chrono_literals;

// The desktop's word that the window lost the focus may still be on its way when a command
// ends: Qt on X11 waits a tenth of a second for the focus to come back before it takes the
// window as inactive, and a command that ran on the window's thread has not read that word at
// all yet. The window is judged once both have been.
constexpr std::chrono::milliseconds kLookAfter = 250ms;

// The icon as installed into the icon theme, the menu entry's name.
constexpr QStringView kIconName = u"velmora";
constexpr QStringView kDesktopEntry = u"velmora";

std::chrono::milliseconds& longCommandTime()
{
    static std::chrono::milliseconds time = 5s;
    return time;
}

struct CommandTexts {
    PluralText done;
    QStringView stoppedAtFile;  // %1: the file's name
    QStringView stoppedAtStart;
};

const CommandTexts& textsFor(CommandKind kind)
{
    static const CommandTexts sort{
        {u"Отсортирован %1 файл", u"Отсортировано %1 файла", u"Отсортировано %1 файлов"},
        u"Сортировка остановлена на файле %1",
        u"Сортировка остановлена"};
    static const CommandTexts deletion{
        {u"Удалён %1 файл", u"Удалено %1 файла", u"Удалено %1 файлов"},
        u"Удаление остановлено на файле %1",
        u"Удаление остановлено"};
    static const CommandTexts takeBack{
        {u"Возвращён %1 файл", u"Возвращено %1 файла", u"Возвращено %1 файлов"},
        u"Возврат остановлен на файле %1",
        u"Возврат остановлен"};
    switch (kind) {
        case CommandKind::Delete:
            return deletion;
        case CommandKind::TakeBack:
            return takeBack;
        case CommandKind::Sort:
            break;
    }
    return sort;
}

// The user is at the window while it, or a window it opened (its progress window), is the
// active one, or a box that holds the whole program: a box opened the moment the progress window
// went may have had no active window to belong to.
bool userIsAt(const QWidget* window)
{
    const QWidget* active = QApplication::activeWindow();
    if (active != nullptr && active == QApplication::activeModalWidget() &&
        active->windowModality() == Qt::ApplicationModal) {
        return true;
    }
    for (; active != nullptr; active = active->parentWidget()) {
        if (active == window) {
            return true;
        }
    }
    return false;
}

// A command that got to its end says what it did; one that stopped says where, and its body
// what it did before.
void tellDesktop(const EndedCommand& ended)
{
    const CommandTexts& texts = textsFor(ended.kind);
    QString summary = texts.done.of(ended.filesDone);
    QString body;
    if (ended.stoppedAt) {
        body = std::exchange(summary, ended.stoppedAt->isEmpty()
                                          ? texts.stoppedAtStart.toString()
                                          : texts.stoppedAtFile.toString().arg(*ended.stoppedAt));
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;  // no session bus: no desktop to tell
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), kDesktopEntry.toString()}};
    notify << applicationTitle() << 0u << kIconName.toString() << summary << body << QStringList()
           << hints << -1;
    // Sent as a call that wants no answer: the notification's number is of no use to us, and
    // where no notification service is on the bus, nothing comes back either. False only when
    // the message could not be queued, on a bus gone meanwhile: the desktop is not told then.
    static_cast<void>(bus.send(notify));
}

}  // namespace

DesktopNotifier::DesktopNotifier(QWidget* window) : window_(window) {}

void DesktopNotifier::commandEnded(const EndedCommand& ended) const
{
    if (ended.ran < longCommandTime() || window_ == nullptr) {
        return;
    }
    QTimer::singleShot(kLookAfter, window_, [window = window_, ended] {
        // A window closed meanwhile was closed by the user, who knows the command has ended.
        if (window->isVisible() && !userIsAt(window)) {
            tellDesktop(ended);
        }
    });
}

namespace testing {

void setLongCommandTime(std::chrono::milliseconds time)
{
    longCommandTime() = time;
}

}  // namespace testing

}  // namespace runtime
