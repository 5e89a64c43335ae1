// The command line, read before any window exists: --help and --version print their text and
// end the program; anything else but no argument at all is refused.
#pragma once

#include <optional>

// Answers the command line. Returns the exit status where it has ended the program's work
// (0 after --help or --version, 2 for a refused argument), nothing where the window is to open.
std::optional<int> answerCommandLine(int argc, const char* const argv[]);
