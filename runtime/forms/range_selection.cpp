// Both the last range and the new one hold the anchor, so they overlap: the rows between them
// are at most two runs entering and two leaving, and only those are touched.
#include "range_selection.h"

#include "file_list_model.h"

#include <algorithm>

namespace runtime {

RangeSelection::RangeSelection(FileListModel* model) : model_(model) {}

void RangeSelection::anchorAt(int row, Mark mark)
{
    // The states in before_ belong to ranges from the old anchor, so they are dropped before it
    // moves.
    keep();
    anchor_ = model_->index(row);
    mark_ = mark;
}

void RangeSelection::keep()
{
    before_.clear();
    rangeFirst_ = 0;
    // A last row below the first stands for no range; the anchor itself is kept.
    rangeLast_ = -1;
}

void RangeSelection::reach(int row)
{
    if (!hasAnchor()) {
        anchorAt(row, Mark::Selects);
    }
    const int anchor = anchor_.row();
    const int first = std::min(anchor, row);
    const int last = std::max(anchor, row);
    // Must come before any marking, which would overwrite the states to be remembered.
    cover(first, last);
    if (rangeLast_ < rangeFirst_) {
        mark(first, last);
    } else {
        // Anchor 5, last range 5-8, now reaching 3: the new range is 3-5. Rows 6-8 are restored,
        // 3-4 are marked, and the other two calls get first > last and do nothing.
        restore(rangeFirst_, std::min(rangeLast_, first - 1));
        restore(std::max(rangeFirst_, last + 1), rangeLast_);
        mark(first, std::min(last, rangeFirst_ - 1));
        mark(std::max(first, rangeLast_ + 1), last);
    }
    rangeFirst_ = first;
    rangeLast_ = last;
}

void RangeSelection::cover(int first, int last)
{
    if (before_.empty()) {
        coveredFirst_ = first;
        before_.push_back(model_->isSelected(first));
    }
    // The deque grows only outwards, without gaps. Rows already in it are not read again, since
    // the model may now show the range's mark there.
    while (coveredFirst_ > first) {
        before_.push_front(model_->isSelected(--coveredFirst_));
    }
    for (int row = coveredFirst_ + static_cast<int>(before_.size()); row <= last; ++row) {
        before_.push_back(model_->isSelected(row));
    }
}

void RangeSelection::restore(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        model_->setSelected(row, before_[static_cast<std::size_t>(row - coveredFirst_)]);
    }
}

void RangeSelection::mark(int first, int last)
{
    if (first <= last) {
        model_->setSelected(first, last, mark_ == Mark::Selects);
    }
}

}  // namespace runtime
