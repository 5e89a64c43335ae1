// Rows are drawn by the item delegate as QListView draws them: the whole width of the view, the
// current row marked while the list has the focus. The vertical scroll bar counts rows.
#include "uniform_list_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QScrollBar>

#include <algorithm>

namespace runtime {

UniformListView::UniformListView(QWidget* parent) : QAbstractItemView(parent) {}

void UniformListView::setModel(QAbstractItemModel* model)
{
    QAbstractItemView::setModel(model);
    // The scroll range follows the number of rows; laying out again costs only that.
    for (const auto signal :
         {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(model, signal, this, [this] { scheduleDelayedItemsLayout(); });
    }
}

int UniformListView::rows() const
{
    return model() != nullptr ? model()->rowCount(rootIndex()) : 0;
}

// The first row's size, as the delegate gives it, stands for every row's.
QSize UniformListView::rowSize() const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QSize size = rows() > 0 ? itemDelegate()->sizeHint(option, model()->index(0, 0, rootIndex()))
                            : QSize(0, fontMetrics().height());
    size.setHeight(std::max(size.height(), 1));
    return size;
}

int UniformListView::visibleRows() const
{
    return std::max(viewport()->height() / rowSize().height(), 1);
}

int UniformListView::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int UniformListView::verticalOffset() const
{
    return verticalScrollBar()->value() * rowSize().height();
}

QModelIndex UniformListView::indexAt(const QPoint& point) const
{
    if (point.y() < 0) {
        return {};
    }
    const int row = verticalScrollBar()->value() + point.y() / rowSize().height();
    return row < rows() ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

QRect UniformListView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.parent() != rootIndex()) {
        return {};
    }
    const QSize size = rowSize();
    return QRect(-horizontalOffset(), (index.row() - verticalScrollBar()->value()) * size.height(),
                 std::max(size.width(), viewport()->width()), size.height());
}

void UniformListView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid()) {
        return;
    }
    // Rows that came since are counted in the scroll range first, so that it can reach them.
    executeDelayedItemsLayout();
    const int row = index.row();
    const int top = verticalScrollBar()->value();
    const int shown = visibleRows();
    switch (hint) {
        case PositionAtTop:
            verticalScrollBar()->setValue(row);
            break;
        case PositionAtBottom:
            verticalScrollBar()->setValue(row - shown + 1);
            break;
        case PositionAtCenter:
            verticalScrollBar()->setValue(row - shown / 2);
            break;
        case EnsureVisible:
            if (row < top) {
                verticalScrollBar()->setValue(row);
            } else if (row >= top + shown) {
                verticalScrollBar()->setValue(row - shown + 1);
            }
            break;
    }
}

// QAbstractItemView finds a changed range on the screen by asking each of its rows for its
// rectangle: a million rows, a million calls, each measuring the first row's text again. The
// rows shown follow from their numbers here.
void UniformListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>& roles)
{
    if (topLeft == bottomRight) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    if (!topLeft.isValid() || !bottomRight.isValid() || topLeft.parent() != rootIndex()) {
        viewport()->update();
        return;
    }
    const int top = verticalScrollBar()->value();
    const int first = std::max(topLeft.row(), top);
    const int last = std::min(bottomRight.row(), top + visibleRows());
    if (first <= last) {
        viewport()->update(visualRect(model()->index(first, 0, rootIndex()))
                               .united(visualRect(model()->index(last, 0, rootIndex()))));
    }
}

QModelIndex UniformListView::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int count = rows();
    if (count == 0) {
        return {};
    }
    const QModelIndex current = currentIndex();
    if (!current.isValid()) {
        return model()->index(0, 0, rootIndex());
    }
    int row = current.row();
    switch (action) {
        case MoveUp:
        case MovePrevious:
            --row;
            break;
        case MoveDown:
        case MoveNext:
            ++row;
            break;
        case MovePageUp:
            row -= visibleRows();
            break;
        case MovePageDown:
            row += visibleRows();
            break;
        case MoveHome:
            row = 0;
            break;
        case MoveEnd:
            row = count - 1;
            break;
        case MoveLeft:
        case MoveRight:
            break;
    }
    return model()->index(std::clamp(row, 0, count - 1), 0, rootIndex());
}

void UniformListView::paintEvent(QPaintEvent* event)
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state;
    const bool enabled = state.testFlag(QStyle::State_Enabled);
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const int height = rowSize().height();
    const int top = verticalScrollBar()->value();
    const int first = top + std::max(event->rect().top(), 0) / height;
    const int last = std::min(rows() - 1, top + event->rect().bottom() / height);
    QPainter painter(viewport());
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        option.rect = visualRect(index);
        option.state = state;
        if (enabled) {
            const bool itemEnabled = model()->flags(index).testFlag(Qt::ItemIsEnabled);
            option.state.setFlag(QStyle::State_Enabled, itemEnabled);
            option.palette.setCurrentColorGroup(itemEnabled ? QPalette::Normal
                                                            : QPalette::Disabled);
        }
        option.state.setFlag(QStyle::State_HasFocus, focus && index == current);
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
    // A list with no row to mark shows its focus as a frame round the whole box, in the colour
    // that marks the current row (a style's focus mark, such as Fusion's, may fill the box).
    if ((hasFocus() || viewport()->hasFocus()) && !current.isValid()) {
        painter.setPen(QPen(option.palette.highlight(), 2));
        painter.drawRect(viewport()->rect().adjusted(1, 1, -1, -1));
    }
}

void UniformListView::updateGeometries()
{
    const QSize size = rowSize();
    const int shown = visibleRows();
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(shown);
    verticalScrollBar()->setRange(0, std::max(rows() - shown, 0));
    horizontalScrollBar()->setSingleStep(std::max(size.height(), 1));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(0, std::max(size.width() - viewport()->width(), 0));
    QAbstractItemView::updateGeometries();
    viewport()->update();
}

void UniformListView::scrollContentsBy(int, int)
{
    // The bars count rows, not pixels; drawing the few rows shown again is cheap.
    viewport()->update();
}

}  // namespace runtime
