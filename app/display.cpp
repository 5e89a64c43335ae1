// Qt ends a failed platform start with a fatal message and abort(), after warnings of its own.
// While the application is made, its messages are held back: a fatal one becomes our single
// line and status 1; once the application stands, the held ones are passed on as they came.
#include "display.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kNoDisplay = 1;

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

std::vector<HeldMessage>& heldMessages()
{
    static std::vector<HeldMessage> messages;
    return messages;
}

// The variables that name a display or a platform, as "NAME=value" of those set.
std::string displayVariables()
{
    std::string named;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(name)) {
            named +=
                (named.empty() ? "" : ", ") + std::string(name) + '=' + qgetenv(name).toStdString();
        }
    }
    return named;
}

[[noreturn]] void endWithoutDisplay(const std::string& line)
{
    // Where stderr is closed the status still tells it.
    std::fputs(("velmora: " + line + '\n').c_str(), stderr);
    std::fflush(stderr);
    // Inside QApplication's constructor nothing half-made may be torn down: leave at once.
    std::_Exit(kNoDisplay);
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        endWithoutDisplay("не удалось открыть окно: графическая платформа Qt не запустилась (" +
                          displayVariables() + ")");
    }
    heldMessages().push_back({type, QByteArray(context.category), text});
}

}  // namespace

std::unique_ptr<QApplication> openDisplay(int& argc, char* argv[])
{
    if (displayVariables().empty()) {
        endWithoutDisplay("нет дисплея: не заданы DISPLAY и WAYLAND_DISPLAY, окно открыть негде");
    }
    const QtMessageHandler passOn = qInstallMessageHandler(holdMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(passOn);
    for (const HeldMessage& message : heldMessages()) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        passOn(message.type, context, message.text);
    }
    heldMessages().clear();
    return application;
}
