// The pointer as an application-wide override cursor: the hourglass is one override, and the
// arrow removes it, so widgets show their usual pointer (a text cursor in the pattern box).
#include "mouse_pointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace runtime {

void setPointer(PointerShape shape)
{
    if (shape == PointerShape::Hourglass) {
        if (QGuiApplication::overrideCursor() == nullptr) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        } else {
            QGuiApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
        }
        return;
    }
    while (QGuiApplication::overrideCursor() != nullptr) {
        QGuiApplication::restoreOverrideCursor();
    }
}

PointerShape pointer()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor != nullptr && cursor->shape() == Qt::WaitCursor ? PointerShape::Hourglass
                                                                  : PointerShape::Arrow;
}

}  // namespace runtime
