// The top-level report: a failure no handler trapped, shown in a box, after which the program
// ends.
#pragma once

#include "runtime/files/errors/runtime_error.h"

namespace runtime {

// The report's message box: the error's number and description, stop icon, the application
// title. It does not end the program; reportAndEnd does.
void showErrorReport(const RuntimeError& error);
[[noreturn]] void reportAndEnd(const RuntimeError& error);

}  // namespace runtime
