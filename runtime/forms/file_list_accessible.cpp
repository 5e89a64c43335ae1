// One item interface a file a reader has asked about, kept by name; a hundred thousand files cost
// nothing until they are read out.
#include "file_list_accessible.h"

#include "file_list_box.h"

#include <QAccessibleActionInterface>
#include <QPointer>

#include <algorithm>

namespace runtime {
namespace {

// Items no longer listed are let go once this many have been made, and again each time as many
// again as are kept have been made since.
constexpr qsizetype kItemsBeforeCleaning = 1024;

// Holds the file's name rather than its row and looks the row up again for each answer, so an item
// stays right when rows shift. Once the name is no longer listed the item turns invalid.
class FileItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    FileItemAccessible(FileListBox* list, QString name) : list_(list), name_(std::move(name)) {}

    bool isValid() const override { return row() >= 0; }
    // An item has no QObject behind it, so Qt cannot drop it along with one; FileListAccessible
    // deletes it by its id.
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        // The interface Qt keeps for the list, the same one indexOfChild() compares with.
        return QAccessible::queryAccessibleInterface(list_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? name_ : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        const int at = row();
        if (at < 0) {
            return {};
        }
        // visualRect() answers in the viewport's coordinates, so the mapping goes through the
        // viewport and not the list, whose frame would shift it.
        const QRect local = list_->visualRect(list_->model()->index(at, 0));
        return QRect(list_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const int at = row();
        if (at < 0) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.selected = list_->isSelected(at);
        state.focusable = true;
        // Keyboard focus stays with the list widget; the item at its current row stands for it.
        state.focused = list_->hasFocus() && list_->currentIndex().row() == at;
        const QRect shown = list_->visualRect(list_->model()->index(at, 0));
        // A row showing only in part still counts as visible.
        state.invisible = state.offscreen = !list_->viewport()->rect().intersects(shown);
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: the action interface is the second base and lies at another address
        // than the first, which a bare this turned into void* would miss.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    // A reader selects a file as a click does: the one file toggles.
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& action) override
    {
        if (const int at = row(); action == toggleAction() && at >= 0) {
            list_->setSelected(at, !list_->isSelected(at));
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // -1 both when the name is not listed and when the list itself is gone, which the QPointer
    // shows by turning null.
    int row() const { return list_ ? list_->rowOf(name_).value_or(-1) : -1; }

    QPointer<FileListBox> list_;
    QString name_;
};

}  // namespace

FileListAccessible::FileListAccessible(FileListBox* list)
    : QAccessibleWidget(list, QAccessible::List)
{
}

// Registered items belong to Qt's accessibility cache, so they would outlive the list's interface
// if not deleted here.
FileListAccessible::~FileListAccessible()
{
    for (const QAccessible::Id id : std::as_const(items_)) {
        QAccessible::deleteAccessibleInterface(id);
    }
}

// Answers only to the list's own class name; null lets Qt go on to other factories or to a base
// class's name.
QAccessibleInterface* FileListAccessible::create(const QString& className, QObject* object)
{
    auto* list = qobject_cast<FileListBox*>(object);
    return className == QLatin1StringView(FileListBox::staticMetaObject.className()) &&
                   list != nullptr
               ? new FileListAccessible(list)
               : nullptr;
}

FileListBox* FileListAccessible::list() const
{
    // The constructor takes nothing but a FileListBox, so the cast needs no check.
    return static_cast<FileListBox*>(widget());
}

QAccessible::State FileListAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.multiSelectable = true;
    return state;
}

int FileListAccessible::childCount() const
{
    return list()->count();
}

QAccessibleInterface* FileListAccessible::child(int index) const
{
    if (index < 0 || index >= list()->count()) {
        return nullptr;
    }
    const QString name = list()->name(index);
    // Asking again for the same file gives the same interface, whatever its row is now. An id that
    // Qt no longer knows falls through, and the new item's id replaces it below.
    if (const auto known = items_.constFind(name); known != items_.cend()) {
        if (QAccessibleInterface* item = QAccessible::accessibleInterface(*known)) {
            return item;
        }
    }
    if (items_.size() >= cleanAt_) {
        dropGoneItems();
        // Doubling keeps the sweeps rare as the map grows: with 300 items kept the next comes at
        // 1024 entries, with 1000 kept at 2000.
        cleanAt_ = std::max(kItemsBeforeCleaning, 2 * items_.size());
    }
    auto* item = new FileItemAccessible(list(), name);
    // Registering hands the item to Qt; the map keeps only its id.
    items_.insert(name, QAccessible::registerAccessibleInterface(item));
    return item;
}

// The role and parent checks come first, so that another list's item with the same name is not
// taken for one of this list's rows. An item no longer listed gives -1 too.
int FileListAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (child == nullptr || child->role() != QAccessible::ListItem ||
        child->parent() != static_cast<const QAccessibleInterface*>(this)) {
        return -1;
    }
    return list()->rowOf(child->text(QAccessible::Name)).value_or(-1);
}

QAccessibleInterface* FileListAccessible::childAt(int x, int y) const
{
    const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
    // A point on no row, such as the space below the last one, has no child.
    return index.isValid() ? child(index.row()) : nullptr;
}

void FileListAccessible::dropGoneItems() const
{
    for (auto item = items_.begin(); item != items_.end();) {
        if (!list()->rowOf(item.key())) {
            QAccessible::deleteAccessibleInterface(item.value());
            // erase() returns the next entry, so the loop steps forward only where it keeps one.
            item = items_.erase(item);
        } else {
            ++item;
        }
    }
}

}  // namespace runtime
