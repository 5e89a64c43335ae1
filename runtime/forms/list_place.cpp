// The vertical scroll bar of both lists counts rows, so "at the top" is its value 0.
#include "list_place.h"

#include <QAbstractItemView>
#include <QScrollBar>

namespace runtime {

ListPlace::ListPlace(QAbstractItemView* view, NameOf nameOf, IndexOf indexOf)
    : view_(view), nameOf_(std::move(nameOf)), indexOf_(std::move(indexOf))
{
}

ListPlace::Mark ListPlace::take() const
{
    Mark mark;
    if (const QModelIndex current = view_->currentIndex(); current.isValid()) {
        mark.current = nameOf_(current);
    }
    mark.scrolledTo = view_->verticalScrollBar()->value();
    // At 0 no top name is taken, which sends restore() to the scroll value instead.
    if (mark.scrolledTo > 0) {
        if (const QModelIndex top = view_->indexAt(QPoint(0, 0)); top.isValid()) {
            mark.top = nameOf_(top);
        }
    }
    return mark;
}

void ListPlace::restore(const Mark& mark) const
{
    if (!mark.current.isEmpty()) {
        if (const QModelIndex current = indexOf_(mark.current); current.isValid()) {
            // This comes before the scrolling below because making an entry current can itself
            // scroll the view.
            view_->setCurrentIndex(current);
        }
    }
    const QModelIndex top = mark.top.isEmpty() ? QModelIndex() : indexOf_(mark.top);
    if (top.isValid()) {
        view_->scrollTo(top, QAbstractItemView::PositionAtTop);
    } else {
        // Also reached when the top entry is gone: the old row number is the nearest guess, and
        // the scroll bar cuts it to its range if the list got shorter.
        view_->verticalScrollBar()->setValue(mark.scrolledTo);
    }
}

}  // namespace runtime
