// Selected flags live in the model, not in a QItemSelectionModel: setting 100 000 of them one
// by one stays cheap, and the view hears of all the changed rows in one signal afterwards.
#include "file_list_model.h"

#include "runtime/files/natural_order.h"

#include <QMetaObject>

#include <algorithm>

namespace runtime {

FileListModel::FileListModel(QObject* parent) : QAbstractListModel(parent) {}

void FileListModel::setNames(std::vector<QString> names)
{
    entries_.clear();
    entries_.reserve(names.size());
    for (QString& name : names) {
        entries_.push_back({std::move(name), false});
    }
    relist();
}

void FileListModel::updateNames(std::vector<QString> names)
{
    // Both lists are in natural order, so one walk pairs up the names that stay.
    std::vector<Entry> updated;
    updated.reserve(names.size());
    auto old = entries_.begin();
    for (QString& name : names) {
        while (old != entries_.end() && naturalLess(old->name, name)) {
            ++old;
        }
        const bool stays = old != entries_.end() && old->name == name;
        updated.push_back({std::move(name), stays && old->selected});
    }
    entries_ = std::move(updated);
    relist();
}

void FileListModel::setPattern(const QString& pattern)
{
    pattern_ = WildcardPattern(pattern);
    relist();
}

void FileListModel::relist()
{
    beginResetModel();
    listed_.clear();
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
        if (pattern_.matches(entries_[i].name)) {
            listed_.push_back(i);
        } else {
            entries_[i].selected = false;  // an entry the list no longer shows is not selected
        }
    }
    firstChangedRow_ = lastChangedRow_ = -1;
    endResetModel();
}

const QString& FileListModel::name(int index) const
{
    return entries_[listed_.at(index)].name;
}

bool FileListModel::isSelected(int index) const
{
    return entries_[listed_.at(index)].selected;
}

void FileListModel::setSelected(int index, bool selected)
{
    Entry& entry = entries_[listed_.at(index)];
    if (entry.selected == selected) {
        return;
    }
    entry.selected = selected;
    if (firstChangedRow_ < 0) {
        firstChangedRow_ = lastChangedRow_ = index;
        QMetaObject::invokeMethod(this, &FileListModel::flushChangedRows, Qt::QueuedConnection);
    } else {
        firstChangedRow_ = std::min(firstChangedRow_, index);
        lastChangedRow_ = std::max(lastChangedRow_, index);
    }
}

void FileListModel::flushChangedRows()
{
    if (firstChangedRow_ < 0) {
        return;
    }
    const QModelIndex first = createIndex(firstChangedRow_, 0);
    const QModelIndex last = createIndex(lastChangedRow_, 0);
    firstChangedRow_ = lastChangedRow_ = -1;
    Q_EMIT dataChanged(first, last, {SelectedRole});
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count()) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            return name(index.row());
        case SelectedRole:
            return isSelected(index.row());
        default:
            return {};
    }
}

}  // namespace runtime
