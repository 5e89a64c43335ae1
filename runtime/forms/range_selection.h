// The range Shift+click and Shift with a movement key select in the file list: from the anchor,
// the row last clicked or moved to without Shift, to the row the user has reached.
#pragma once

#include <QPersistentModelIndex>

#include <deque>

namespace runtime {

class FileListModel;

// As a list of checked entries behaves where Shift extends (Windows' extended list boxes, Qt's
// views): the range takes the state the anchor's click gave its row, selected after a move
// without Shift; each new reach from the same anchor replaces the last one, so that the rows it
// no longer covers return to what they were before it, and what was toggled outside it stays.
// Each reach costs only the rows that enter or leave the range, however long the range is.
class RangeSelection {
public:
    enum class Mark { Selects, Clears };

    explicit RangeSelection(FileListModel* model);

    bool hasAnchor() const { return anchor_.isValid(); }
    // The next range starts at this row and gives its rows this mark; the last range stays.
    void anchorAt(int row, Mark mark);
    // Marks the range from the anchor to this row (from this row itself where there is no
    // anchor) in place of the last range from the same anchor.
    void reach(int row);
    // The last range stays as it is and will not be replaced: the selection was changed
    // otherwise, or rows came or went under it.
    void keep();

private:
    void cover(int first, int last);
    void restore(int first, int last);
    void mark(int first, int last);

    FileListModel* model_;
    QPersistentModelIndex anchor_;
    Mark mark_ = Mark::Selects;
    // The rows the ranges from this anchor have covered, from coveredFirst_ on, each as it was
    // before them.
    int coveredFirst_ = 0;
    std::deque<bool> before_;
    // The range marked last; none while before_ is empty.
    int rangeFirst_ = 0;
    int rangeLast_ = -1;
};

}  // namespace runtime
