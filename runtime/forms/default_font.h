// The font every control uses unless it asks for another.
#pragma once

#include <QFont>

namespace runtime {

// An 8-point condensed sans serif with Cyrillic letters: the size the window's measures were
// made for.
QFont defaultFont();

}  // namespace runtime
