// Message boxes on QMessageBox: the Windows style picks the buttons and the icon, and the
// button pressed comes back as its Windows result number.
#include "message_box.h"

#include "handler_depth.h"

#include "runtime/files/paths/display_form.h"

#include <QApplication>
#include <QMessageBox>

#include <utility>

namespace runtime {
namespace {

// The responder is built at the first call, so setMessageBoxResponder() may run before main()
// without depending on the order of initialisation between files. An empty one means that real
// boxes are shown.
MessageBoxResponder& responder()
{
    static MessageBoxResponder instance;
    return instance;
}

QMessageBox::StandardButtons buttonsFor(int style)
{
    // The button set sits in the low four bits and is compared as a whole number: style 36 gives
    // 36 & 0x0F = 4, YesNo. A set not listed here gets a lone OK.
    switch (style & 0x0F) {
        case MessageBoxStyle::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case MessageBoxStyle::AbortRetryIgnore:
            return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
        case MessageBoxStyle::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case MessageBoxStyle::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case MessageBoxStyle::RetryCancel:
            return QMessageBox::Retry | QMessageBox::Cancel;
        default:
            return QMessageBox::Ok;
    }
}

QMessageBox::Icon iconFor(int style)
{
    // The icon is the multiple of 16 in the next four bits, again one number and not flags: 48 is
    // Exclamation, though it holds the bits of both 16 and 32.
    switch (style & 0xF0) {
        case MessageBoxStyle::Critical:
            return QMessageBox::Critical;
        case MessageBoxStyle::Question:
            return QMessageBox::Question;
        case MessageBoxStyle::Exclamation:
            return QMessageBox::Warning;
        case MessageBoxStyle::Information:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

int resultFor(int button)
{
    switch (button) {
        case QMessageBox::Cancel:
            return MessageBoxResult::IdCancel;
        case QMessageBox::Abort:
            return MessageBoxResult::IdAbort;
        case QMessageBox::Retry:
            return MessageBoxResult::IdRetry;
        case QMessageBox::Ignore:
            return MessageBoxResult::IdIgnore;
        case QMessageBox::Yes:
            return MessageBoxResult::IdYes;
        case QMessageBox::No:
            return MessageBoxResult::IdNo;
        default:
            return MessageBoxResult::IdOk;
    }
}

}  // namespace

QString applicationTitle()
{
    return QStringLiteral("Velmora");
}

void setMessageBoxResponder(MessageBoxResponder newResponder)
{
    // Passing an empty function brings the real boxes back.
    responder() = std::move(newResponder);
}

int messageBox(const QString& text, int style, const QString& title)
{
    return messageBox(QStringList{text}, style, title);
}

int messageBox(const QStringList& lines, int style, const QString& title)
{
    // A box shows a file's name or path in its text: on its line and as plain text, never as the
    // markup a name such as "<h1>ВИРУС!.jpg" would otherwise be taken for.
    QStringList shown;
    // Each line is converted before the join, so the line feeds put in by join() are the ones that
    // break the text.
    for (const QString& line : lines) {
        shown << displayForm(line);
    }
    const MessageBoxRequest request{shown.join(u'\n'), style,
                                    displayForm(title.isEmpty() ? applicationTitle() : title)};
    // Set before the responder is asked, so an answer from it runs under the same depth as a real
    // box. Called from a handler at depth 1, the depth is 0 here, a tick's handler raises it to 1
    // and counts as outermost, and the 1 comes back on return.
    const HandlerDepth::Suspended eventsWhileOpen;
    if (responder()) {
        return responder()(request);
    }
    QMessageBox box(iconFor(style), request.title, request.text, buttonsFor(style),
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    return resultFor(box.exec());
}

}  // namespace runtime
