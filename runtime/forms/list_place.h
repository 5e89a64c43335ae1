// The user's place in a list: the entry marked and the entry at the top of the view, taken by
// name before the rows change and put back after.
#pragma once

#include <QModelIndex>
#include <QString>

#include <functional>
#include <utility>

class QAbstractItemView;

namespace runtime {

// Rows coming or going above the view move nothing on the screen, as a browser anchors its
// scrolling to the first element shown; only a change within the view moves rows. A list shown
// from its top stays at its top, so an entry coming first is seen.
class ListPlace {
public:
    using NameOf = std::function<QString(const QModelIndex&)>;
    using IndexOf = std::function<QModelIndex(const QString&)>;

    ListPlace(QAbstractItemView* view, NameOf nameOf, IndexOf indexOf);

    // Runs the change to the view's rows, then puts the marked entry and the top one back
    // where they can still be found.
    template <typename Change>
    void keep(Change&& change)
    {
        const Mark mark = take();
        std::forward<Change>(change)();
        restore(mark);
    }

private:
    struct Mark {
        QString current;
        QString top;  // empty while the view shows the list from its first row
        int scrolledTo = 0;
    };

    Mark take() const;
    void restore(const Mark& mark) const;

    QAbstractItemView* view_;
    NameOf nameOf_;
    IndexOf indexOf_;
};

}  // namespace runtime
