// Windows system colours by index, taken from the desktop's palette.
#pragma once

#include <QColor>

namespace runtime {

namespace SystemColor {
constexpr int MenuText = 7;     // COLOR_MENUTEXT
constexpr int ButtonText = 18;  // COLOR_BTNTEXT
}  // namespace SystemColor

QColor systemColor(int index);

}  // namespace runtime
