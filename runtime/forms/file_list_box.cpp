// The file list on a UniformListView over FileListModel. Rows are drawn selected from the model's
// flags; the view's own selection stays unused, so a click toggles exactly one entry and a range
// costs one walk of its flags and one signal, not a selection of so many rows.
#include "file_list_box.h"

#include "file_list_accessible.h"
#include "file_list_model.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/folders/folder_reader.h"

#include "runtime/files/folders/folder_contents.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include <algorithm>
#include <iterator>

namespace runtime {
namespace {

// Beyond this many rows changed at once a reader is told the selection changed within the list,
// not row by row.
constexpr int kRowsAnnouncedOneByOne = 64;

class SelectedFlagDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state.setFlag(QStyle::State_Selected,
                              index.data(FileListModel::SelectedRole).toBool());
    }
};

}  // namespace

FileListBox::FileListBox(const DriveTable& drives, QWidget* parent)
    : UniformListView(parent),
      drives_(drives),
      model_(new FileListModel(this)),
      shown_(this, {[this](const FolderEntries& entries) { takeListing(entries); },
                    [this](const std::vector<EntryChange>& changes) { applyChanges(changes); },
                    {}}),
      place_(
          this, [this](const QModelIndex& index) { return model_->name(index.row()); },
          [this](const QString& name) {
              const std::optional<int> row = model_->rowOf(name);
              return row ? model_->index(*row) : QModelIndex();
          }),
      range_(model_)
{
    setModel(model_);
    setItemDelegate(new SelectedFlagDelegate(this));
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    connect(this, &QAbstractItemView::clicked, this, &FileListBox::click);
    // Rows that come or go move the rows under the last range; it stays as it is.
    for (const auto signal :
         {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(model_, signal, this, [this] { range_.keep(); });
    }
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { range_.keep(); });
    connect(model_, &QAbstractItemModel::dataChanged, this, &FileListBox::announceSelection);
    static const bool readable = (QAccessible::installFactory(&FileListAccessible::create), true);
    Q_UNUSED(readable);
}

FileListBox::~FileListBox() = default;

void FileListBox::setFolder(const QString& windowsFolder)
{
    if (windowsFolder == folder_) {
        // A stick pulled or plugged back in leaves the folder's name as it was; the folder list
        // may have opened it anew (readable again, or changed since this list first read it).
        const std::optional<HostPath> host = drives_.onReadyDrive(folder_);
        if (host.has_value() != onReadyDrive_ ||
            (host && shown_.contents() != FolderContents::shownNow(host->native))) {
            open(Selection::Kept);
        }
        return;
    }
    folder_ = windowsFolder;
    open(Selection::Cleared);
}

void FileListBox::open(Selection selection)
{
    shown_.leave();
    if (selection == Selection::Cleared) {
        model_->setNames({});
    }
    const std::optional<HostPath> host = drives_.onReadyDrive(folder_);
    onReadyDrive_ = host.has_value();
    if (!host) {
        model_->setNames({});
        return;
    }
    if (const FolderEntries* listing = shown_.follow(host->native)) {
        takeListing(*listing);
    } else {
        shown_.askForListing();
    }
}

void FileListBox::setPattern(const QString& pattern)
{
    if (pattern == pattern_) {
        return;
    }
    pattern_ = pattern;
    model_->setPattern(pattern);
}

int FileListBox::count() const
{
    return model_->count();
}

QString FileListBox::name(int index) const
{
    return model_->name(index);
}

std::optional<int> FileListBox::rowOf(const QString& name) const
{
    return model_->rowOf(name);
}

bool FileListBox::isSelected(int index) const
{
    return model_->isSelected(index);
}

void FileListBox::setSelected(int index, bool selected)
{
    range_.keep();
    model_->setSelected(index, selected);
}

void FileListBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && currentIndex().isValid()) {
        toggle(currentIndex());
        return;
    }
    anchorAtCurrentIfNone();
    const QModelIndex before = currentIndex();
    UniformListView::keyPressEvent(event);
    const QModelIndex after = currentIndex();
    if (after == before || !after.isValid()) {
        return;
    }
    static constexpr Qt::Key kMovementKeys[] = {Qt::Key_Up,  Qt::Key_Down,   Qt::Key_Home,
                                                Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown};
    const bool movementKey = std::find(std::begin(kMovementKeys), std::end(kMovementKeys),
                                       event->key()) != std::end(kMovementKeys);
    // A letter typed with Shift still jumps to a name; only a movement key extends.
    if (movementKey && event->modifiers().testFlag(Qt::ShiftModifier)) {
        range_.reach(after.row());
    } else {
        range_.anchorAt(after.row(), RangeSelection::Mark::Selects);
    }
}

// The press makes the row pressed the current one; a range with no anchor yet starts where
// the cursor was before it.
void FileListBox::mousePressEvent(QMouseEvent* event)
{
    anchorAtCurrentIfNone();
    UniformListView::mousePressEvent(event);
}

// The view tells of a click without the keys held; they are kept for the click's handler.
void FileListBox::mouseReleaseEvent(QMouseEvent* event)
{
    clickModifiers_ = event->modifiers();
    UniformListView::mouseReleaseEvent(event);
}

void FileListBox::anchorAtCurrentIfNone()
{
    if (!range_.hasAnchor() && currentIndex().isValid()) {
        range_.anchorAt(currentIndex().row(), RangeSelection::Mark::Selects);
    }
}

void FileListBox::click(const QModelIndex& index)
{
    if (clickModifiers_.testFlag(Qt::ShiftModifier)) {
        range_.reach(index.row());
    } else {
        toggle(index);
    }
}

// The view's own announcement names no row, as its rows are not the items a reader knows.
void FileListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    UniformListView::currentChanged(current, previous);
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
}

void FileListBox::announceSelection(const QModelIndex& first, const QModelIndex& last)
{
    if (!QAccessible::isActive()) {
        return;
    }
    if (last.row() - first.row() >= kRowsAnnouncedOneByOne) {
        QAccessibleEvent event(this, QAccessible::SelectionWithin);
        QAccessible::updateAccessibility(&event);
        return;
    }
    for (int row = first.row(); row <= last.row(); ++row) {
        QAccessibleEvent event(this, QAccessible::Selection);
        event.setChild(row);
        QAccessible::updateAccessibility(&event);
    }
}

// The row toggled is where the next range starts, and that range takes the row's new state.
void FileListBox::toggle(const QModelIndex& index)
{
    const bool selected = !model_->isSelected(index.row());
    model_->setSelected(index.row(), selected);
    range_.anchorAt(index.row(),
                    selected ? RangeSelection::Mark::Selects : RangeSelection::Mark::Clears);
}

void FileListBox::takeListing(const FolderEntries& entries)
{
    place_.keep([&] { model_->updateNames(entries.files); });
}

void FileListBox::applyChanges(const std::vector<EntryChange>& changes)
{
    place_.keep([&] { model_->applyChanges(changes); });
}

FolderIdentity FileListBox::folderIdentity() const
{
    return shown_.identity();
}

}  // namespace runtime
