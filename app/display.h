// Opening the display: where there is none, the program says so in one line instead of
// letting Qt abort.
#pragma once

#include <QApplication>

#include <memory>

// The application on the display the environment names. Where it names none (no DISPLAY,
// WAYLAND_DISPLAY or QT_QPA_PLATFORM), or Qt's platform plugin cannot start on it, prints one
// line on stderr and ends the program with status 1; it does not return then.
std::unique_ptr<QApplication> openDisplay(int& argc, char* argv[]);
