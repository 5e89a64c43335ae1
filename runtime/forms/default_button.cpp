// Enter as a window shortcut: shortcuts come before the focused widget's own key handling, so
// the lists and the pattern box cannot swallow it.
#include "default_button.h"

#include <QPushButton>
#include <QShortcut>
#include <QWidget>

namespace runtime {

DefaultButton::DefaultButton(QWidget* window, QPushButton* button)
    : QObject(window), window_(window), button_(button)
{
    button->setDefault(true);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), window);
        connect(shortcut, &QShortcut::activated, this, &DefaultButton::pressEnter);
    }
}

void DefaultButton::pressEnter()
{
    auto* focused = qobject_cast<QPushButton*>(window_->focusWidget());
    (focused != nullptr ? focused : button_)->click();
}

}  // namespace runtime
