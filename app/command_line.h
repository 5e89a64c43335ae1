// The command line, read before any window exists: --help and --version print their text and
// end the program; up to two folders say where the lists open; Qt's own options are left to Qt.
#pragma once

#include <QString>

#include <optional>

struct CommandLine {
    // Where the program's work ends here: 0 after --help or --version, 2 for a refused argument.
    std::optional<int> exitStatus;
    QString sourceFolder;  // as the user named it, or empty
    QString targetFolder;
};

CommandLine readCommandLine(int argc, const char* const argv[]);
