// Message boxes with Windows styles and results, and the seam through which a test answers
// them instead of a person.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace runtime {

// A style is a button set plus an icon.
namespace MessageBoxStyle {
constexpr int OkOnly = 0;
constexpr int OkCancel = 1;
constexpr int AbortRetryIgnore = 2;
constexpr int YesNoCancel = 3;
constexpr int YesNo = 4;
constexpr int RetryCancel = 5;
constexpr int Critical = 16;
constexpr int Question = 32;
constexpr int Exclamation = 48;
constexpr int Information = 64;
}  // namespace MessageBoxStyle

// The button the user pressed.
namespace MessageBoxResult {
constexpr int IdOk = 1;
constexpr int IdCancel = 2;
constexpr int IdAbort = 3;
constexpr int IdRetry = 4;
constexpr int IdIgnore = 5;
constexpr int IdYes = 6;
constexpr int IdNo = 7;
}  // namespace MessageBoxResult

// The title of the application, shown on message boxes given none.
QString applicationTitle();

struct MessageBoxRequest {
    QString text;
    int style = MessageBoxStyle::OkOnly;
    QString title;
};

// Shows a modal box and returns the button pressed. Timers go on while it is open; the
// user's input reaches only the box.
int messageBox(const QString& text, int style = MessageBoxStyle::OkOnly, const QString& title = {});
// A box of several lines, broken where the list breaks them. Each line is shown in the display
// form, so a line feed in a name inside it shows as a sign and breaks nothing.
int messageBox(const QStringList& lines, int style = MessageBoxStyle::OkOnly,
               const QString& title = {});

// While a responder is set, it answers every box in place of the user.
using MessageBoxResponder = std::function<int(const MessageBoxRequest&)>;
void setMessageBoxResponder(MessageBoxResponder responder);

}  // namespace runtime
