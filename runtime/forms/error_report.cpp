// The top-level report and the end of the program it leads to.
#include "error_report.h"

#include "message_box.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace runtime {

void showErrorReport(const RuntimeError& error)
{
    messageBox(QStringLiteral("Ошибка %1: %2").arg(error.number()).arg(error.description()),
               MessageBoxStyle::Critical);
}

QString failureLine(const RuntimeError& error, CommandKind command)
{
    QString doing = QStringLiteral("при сортировке");
    if (command == CommandKind::Delete) {
        doing = QStringLiteral("при удалении");
    } else if (command == CommandKind::TakeBack) {
        doing = QStringLiteral("при отмене команды");
    }
    QString cause = QStringLiteral("отказ программы");
    if (error.errnoValue() != 0) {
        const char* name = ::strerrorname_np(error.errnoValue());
        cause = QStringLiteral("%1: %2 (errno %3 %4)")
                    .arg(error.call().isEmpty() ? QStringLiteral("системный вызов")
                                                : QString(error.call()),
                         QString::fromLocal8Bit(std::strerror(error.errnoValue())))
                    .arg(error.errnoValue())
                    .arg(QString::fromLatin1(name != nullptr ? name : "?"));
    }
    return QStringLiteral("velmora: ошибка %1 %2: %3; %4")
        .arg(error.number())
        .arg(doing, error.description(), cause);
}

void logFailure(const RuntimeError& error, CommandKind command)
{
    const QByteArray line = failureLine(error, command).toLocal8Bit() + '\n';
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

void reportAndEnd(const RuntimeError& error)
{
    showErrorReport(error);
    // The box tells the user the number; the log keeps which call failed and why.
    std::fprintf(stderr, "velmora: %s\n", error.what());
    std::fflush(nullptr);
    // The program keeps no state and holds no file open between events, so ending here loses
    // nothing; unwinding through Qt's event loop from a handler would be no safer.
    std::_Exit(EXIT_FAILURE);
}

}  // namespace runtime
