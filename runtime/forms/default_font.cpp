// DejaVu Sans, condensed, is installed with the program, so the texts look the same on every
// machine and the longest captions fit their labels.
#include "default_font.h"

namespace runtime {

QFont defaultFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(8);
    font.setStretch(QFont::Condensed);
    return font;
}

}  // namespace runtime
