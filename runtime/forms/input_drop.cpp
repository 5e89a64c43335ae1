// The filter sits on the application, so it sees an event before any control, shortcut or
// menu bar of the window does.
#include "input_drop.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace runtime {
namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

}  // namespace

InputDrop::InputDrop(QWidget* window) : window_(window)
{
    qApp->installEventFilter(this);
}

InputDrop::~InputDrop()
{
    qApp->removeEventFilter(this);
}

bool InputDrop::eventFilter(QObject* receiver, QEvent* event)
{
    return isUserInput(event->type()) && isInWindow(receiver);
}

// A shortcut's event goes to the shortcut or action itself, whose owner is a widget; a key
// the window system delivers goes to the window's QWindow first.
bool InputDrop::isInWindow(QObject* receiver) const
{
    if (window_ == nullptr) {
        return false;
    }
    for (QObject* object = receiver; object != nullptr; object = object->parent()) {
        if (auto* widget = qobject_cast<QWidget*>(object)) {
            return widget->window() == window_;
        }
        if (auto* window = qobject_cast<QWindow*>(object)) {
            return window == window_->windowHandle();
        }
    }
    return false;
}

}  // namespace runtime
