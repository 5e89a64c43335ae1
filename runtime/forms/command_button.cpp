// Draws the style's own button frame and focus mark, then the caption word-wrapped.
#include "command_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace runtime {

void CommandButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    painter.drawItemText(area.adjusted(2, 0, -2, 0), Qt::AlignCenter | Qt::TextWordWrap,
                         option.palette, isEnabled(), caption, QPalette::ButtonText);
}

}  // namespace runtime
