// Tells the desktop that a long command has ended behind the window: one notification through
// the desktop's notification service on the session bus.
#pragma once

#include "runtime/files/sort/command_run.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

namespace runtime {

// How a command ended: the files it did and how long it ran; where it did not get to its end
// (a failure or Cancel), the file it stopped at, as the lists name it, or an empty name where it
// stopped before any file.
struct EndedCommand {
    CommandKind kind = CommandKind::Sort;
    int filesDone = 0;
    std::optional<QString> stoppedAt;
    std::chrono::milliseconds ran{0};
};

class DesktopNotifier {
public:
    explicit DesktopNotifier(QWidget* window);

    // A command of 5 s or more that ends while the user is away from the window (another
    // program's window is active, or none is) is told to the desktop; a shorter one, or one that
    // ends before the user's eyes, is not. Returns at once: the notification goes out a moment
    // later and no one waits for its answer.
    void commandEnded(const EndedCommand& ended) const;

private:
    QPointer<QWidget> window_;
};

namespace testing {

// The time from which a command counts as long: 5 s unless a test sets another.
void setLongCommandTime(std::chrono::milliseconds time);

}  // namespace testing

}  // namespace runtime
