// The top-level report: a failure no handler trapped, shown in a box, after which the program
// ends.
#pragma once

#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/sort/command_run.h"

namespace runtime {

// The report's message box: the error's number and description, stop icon, the application
// title. It does not end the program; reportAndEnd does.
void showErrorReport(const RuntimeError& error);
[[noreturn]] void reportAndEnd(const RuntimeError& error);
// The one line on standard error (which the desktop keeps in its journal) for a command that
// failed: which command, the file as the user knows it, the failed call with errno's text and
// number, or that the program refused on its own, and the number the box shows.
void logFailure(const RuntimeError& error, CommandKind command);
// The line alone, without its end.
QString failureLine(const RuntimeError& error, CommandKind command);

}  // namespace runtime
