// The top-level report and the end of the program it leads to.
#include "error_report.h"

#include "message_box.h"

#include <cstdio>
#include <cstdlib>

namespace runtime {

void showErrorReport(const RuntimeError& error)
{
    messageBox(QStringLiteral("Ошибка %1: %2").arg(error.number()).arg(error.description()),
               MessageBoxStyle::Critical);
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
