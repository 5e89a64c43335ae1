// Selected flags live in the model, not in a QItemSelectionModel: setting 100 000 of them one
// by one stays cheap, and the view hears of all the changed rows in one signal afterwards.
#include "file_list_model.h"

#include "runtime/files/natural_order.h"

#include <QMetaObject>

#include <algorithm>
#include <thread>

namespace runtime {
namespace {

// A few changes go row by row, which the view follows without redrawing everything; a burst is
// merged in one walk instead, which costs the same for any number of changes.
constexpr std::size_t kChangesOneByOne = 16;

}  // namespace

FileListModel::FileListModel(QObject* parent) : QAbstractListModel(parent) {}

void FileListModel::setNames(std::vector<QString> names)
{
    entries_.clear();
    entries_.reserve(names.size());
    for (QString& name : names) {
        entries_.push_back({std::move(name), false, false});
    }
    matchAll();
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
        updated.push_back({std::move(name), stays && old->selected, false});
    }
    entries_ = std::move(updated);
    matchAll();
    relist();
}

void FileListModel::insertEntry(const QString& name)
{
    const auto at = std::lower_bound(
        entries_.begin(), entries_.end(), name,
        [](const Entry& entry, const QString& wanted) { return naturalLess(entry.name, wanted); });
    const int index = static_cast<int>(at - entries_.begin());
    const bool matches = pattern_.matches(name);
    entries_.insert(at, {name, false, matches});
    for (int& listed : listed_) {
        listed += listed >= index ? 1 : 0;
    }
    if (matches) {
        const auto row = std::lower_bound(listed_.begin(), listed_.end(), index);
        const int first = static_cast<int>(row - listed_.begin());
        beginInsertRows({}, first, first);
        listed_.insert(row, index);
        endInsertRows();
    }
}

void FileListModel::removeEntry(int index)
{
    const auto row = std::lower_bound(listed_.begin(), listed_.end(), index);
    if (row != listed_.end() && *row == index) {
        const int first = static_cast<int>(row - listed_.begin());
        beginRemoveRows({}, first, first);
        listed_.erase(row);
        endRemoveRows();
    }
    entries_.erase(entries_.begin() + index);
    for (int& listed : listed_) {
        listed -= listed > index ? 1 : 0;
    }
}

bool FileListModel::applyChanges(const std::vector<EntryChange>& changes)
{
    const auto byName = [](const Entry& entry, const QString& name) {
        return naturalLess(entry.name, name);
    };
    std::vector<QString> added;
    std::vector<bool> removed(entries_.size(), false);
    bool anyRemoved = false;
    for (const EntryChange& change : changes) {
        const auto at = std::lower_bound(entries_.begin(), entries_.end(), change.name, byName);
        const bool listed = at != entries_.end() && at->name == change.name;
        const bool isFile = change.kind == EntryKind::Files;
        if (isFile && !listed) {
            added.push_back(change.name);
        } else if (!isFile && listed) {
            removed[static_cast<std::size_t>(at - entries_.begin())] = true;
            anyRemoved = true;
        }
    }
    if (added.empty() && !anyRemoved) {
        return false;
    }
    if (added.size() + static_cast<std::size_t>(std::count(removed.begin(), removed.end(), true)) <=
        kChangesOneByOne) {
        for (std::size_t i = removed.size(); i-- > 0;) {
            if (removed[i]) {
                removeEntry(static_cast<int>(i));
            }
        }
        for (const QString& name : added) {
            insertEntry(name);
        }
        return true;
    }
    std::sort(added.begin(), added.end(),
              [](const QString& a, const QString& b) { return naturalLess(a, b); });
    // One walk merges the new names in and leaves the gone ones out.
    std::vector<Entry> updated;
    updated.reserve(entries_.size() + added.size());
    auto next = added.begin();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        for (; next != added.end() && naturalLess(*next, entries_[i].name); ++next) {
            updated.push_back({*next, false, pattern_.matches(*next)});
        }
        if (!removed[i]) {
            updated.push_back(std::move(entries_[i]));
        }
    }
    for (; next != added.end(); ++next) {
        updated.push_back({*next, false, pattern_.matches(*next)});
    }
    entries_ = std::move(updated);
    relist();
    return true;
}

void FileListModel::setPattern(const QString& pattern)
{
    pattern_ = WildcardPattern(pattern);
    matchAll();
    relist();
}

// A million names take a tenth of a second to match on one core; split over several, the
// window waits a fraction of that. Each worker writes only its own entries' flags.
void FileListModel::matchAll()
{
    constexpr std::size_t kNamesPerPiece = 65'536;
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t pieces = std::clamp<std::size_t>(entries_.size() / kNamesPerPiece, 1,
                                                       std::min<std::size_t>(cores, 8));
    const auto match = [this](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            entries_[i].matches = pattern_.matches(entries_[i].name);
        }
    };
    if (pieces == 1) {
        match(0, entries_.size());
        return;
    }
    std::vector<std::jthread> workers;
    for (std::size_t p = 0; p < pieces; ++p) {
        workers.emplace_back(match, entries_.size() * p / pieces,
                             entries_.size() * (p + 1) / pieces);
    }
}

void FileListModel::relist()
{
    beginResetModel();
    listed_.clear();
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
        if (entries_[i].matches) {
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

std::optional<int> FileListModel::rowOf(const QString& name) const
{
    const auto entry = std::lower_bound(
        entries_.begin(), entries_.end(), name,
        [](const Entry& entry, const QString& wanted) { return naturalLess(entry.name, wanted); });
    if (entry == entries_.end() || entry->name != name) {
        return std::nullopt;
    }
    const int index = static_cast<int>(entry - entries_.begin());
    const auto row = std::lower_bound(listed_.begin(), listed_.end(), index);
    if (row == listed_.end() || *row != index) {
        return std::nullopt;
    }
    return static_cast<int>(row - listed_.begin());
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
