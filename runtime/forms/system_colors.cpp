// System colours: button text from the application palette, menu text from the menus' own.
#include "system_colors.h"

#include <QApplication>
#include <QPalette>

namespace runtime {

QColor systemColor(int index)
{
    switch (index) {
        case SystemColor::MenuText:
            return QApplication::palette("QMenu").color(QPalette::Active, QPalette::WindowText);
        case SystemColor::ButtonText:
        default:
            return QApplication::palette().color(QPalette::Active, QPalette::ButtonText);
    }
}

}  // namespace runtime
