// Selected flags live in the model, not in a QItemSelectionModel: setting 100 000 of them one
// by one stays cheap, and the view hears of all the changed rows in one signal afterwards.
#include "file_list_model.h"

#include "runtime/files/folders/natural_order.h"
#include "runtime/files/folders/pattern_matcher.h"
#include "runtime/files/folders/split_work.h"
#include "runtime/files/paths/display_form.h"

#include <QMetaObject>

#include <algorithm>

namespace runtime {
namespace {

// A few changes in a list that is not too long go row by row, which the view follows without
// redrawing everything; each costs a walk of the list. A burst is merged in one walk instead,
// which costs the same for any number of changes.
constexpr std::size_t kOneByOneWork = 1'600'000;  // changes times entries

}  // namespace

FileListModel::FileListModel(QObject* parent) : QAbstractListModel(parent) {}

void FileListModel::setNames(const NameList& names)
{
    names_ = names;
    flags_.assign(names_.size(), Flags{});
    matchAll();
    relist();
}

void FileListModel::updateNames(const NameList& names)
{
    // Both lists are in natural order, so one walk pairs up the names that stay. Most names are
    // the same in both, which a plain comparison sees at once; only where a name came or went
    // does the walk need the natural order. With nothing selected, there is nothing to keep.
    std::vector<Flags> updated(names.size());
    const bool anySelected = std::any_of(flags_.begin(), flags_.end(),
                                         [](const Flags& flags) { return flags.selected; });
    for (std::size_t i = 0, old = 0; anySelected && i < names.size(); ++i) {
        while (old < names_.size() && names_.at(old) != names.at(i) &&
               naturalLess(names_.at(old), names.at(i))) {
            ++old;
        }
        if (old < names_.size() && names_.at(old) == names.at(i)) {
            updated[i].selected = flags_[old].selected;
            ++old;
        }
    }
    names_ = names;
    flags_ = std::move(updated);
    matchAll();
    relist();
}

void FileListModel::insertEntry(const QString& name)
{
    const std::size_t at = names_.lowerBound(name);
    const int index = static_cast<int>(at);
    const bool matches = pattern_.matches(name);
    names_.insert(at, name);
    flags_.insert(flags_.begin() + index, Flags{false, matches});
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
    names_.erase(static_cast<std::size_t>(index));
    flags_.erase(flags_.begin() + index);
    for (int& listed : listed_) {
        listed -= listed > index ? 1 : 0;
    }
}

bool FileListModel::applyChanges(const std::vector<EntryChange>& changes)
{
    std::vector<QString> added;
    std::vector<bool> removed(names_.size(), false);
    std::size_t removedCount = 0;
    for (const EntryChange& change : changes) {
        const std::optional<std::size_t> listed = names_.indexOf(change.name);
        const bool isFile = change.kind == EntryKind::Files;
        if (isFile && !listed) {
            added.push_back(change.name);
        } else if (!isFile && listed && !removed[*listed]) {
            removed[*listed] = true;
            ++removedCount;
        }
    }
    if (added.empty() && removedCount == 0) {
        return false;
    }
    if ((added.size() + removedCount) * names_.size() <= kOneByOneWork) {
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
    const std::vector<std::size_t> places = names_.merge(removed, added);
    // The flags follow the same walk: the gone ones left out, the new ones at their places.
    std::vector<Flags> updated;
    updated.reserve(names_.size());
    PatternMatcher matcher(pattern_);  // one for the batch: its steps serve every new name
    auto place = places.begin();
    for (std::size_t old = 0; updated.size() < names_.size();) {
        if (place != places.end() && *place == updated.size()) {
            updated.push_back({false, matcher.matches(names_.at(*place))});
            ++place;
            continue;
        }
        if (!removed[old]) {
            updated.push_back(flags_[old]);
        }
        ++old;
    }
    flags_ = std::move(updated);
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
    constexpr std::size_t kNamesFetchedAhead = 4;
    const std::vector<std::size_t> bounds = pieceBounds(names_.size(), kNamesPerPiece);
    runPieces(bounds.size() - 1, [&](std::size_t p) {
        PatternMatcher matcher(pattern_);
        for (std::size_t i = bounds[p]; i < bounds[p + 1]; ++i) {
            if (i + kNamesFetchedAhead < bounds[p + 1]) {
                names_.prefetch(i + kNamesFetchedAhead);
            }
            flags_[i].matches = matcher.matches(names_.at(i));
        }
    });
}

void FileListModel::relist()
{
    beginResetModel();
    listed_.clear();
    for (int i = 0; i < static_cast<int>(flags_.size()); ++i) {
        if (flags_[i].matches) {
            listed_.push_back(i);
        } else {
            flags_[i].selected = false;  // an entry the list no longer shows is not selected
        }
    }
    firstChangedRow_ = lastChangedRow_ = -1;
    endResetModel();
}

QString FileListModel::name(int index) const
{
    return names_.at(static_cast<std::size_t>(listed_.at(index))).toString();
}

std::optional<int> FileListModel::rowOf(const QString& name) const
{
    const std::optional<std::size_t> entry = names_.indexOf(name);
    if (!entry) {
        return std::nullopt;
    }
    const int index = static_cast<int>(*entry);
    const auto row = std::lower_bound(listed_.begin(), listed_.end(), index);
    if (row == listed_.end() || *row != index) {
        return std::nullopt;
    }
    return static_cast<int>(row - listed_.begin());
}

bool FileListModel::isSelected(int index) const
{
    return flags_[listed_.at(index)].selected;
}

void FileListModel::setSelected(int index, bool selected)
{
    Flags& flags = flags_[listed_.at(index)];
    if (flags.selected != selected) {
        flags.selected = selected;
        noteChangedRows(index, index);
    }
}

void FileListModel::setSelected(int first, int last, bool selected)
{
    int firstChanged = -1;
    int lastChanged = -1;
    for (int row = first; row <= last; ++row) {
        Flags& flags = flags_[listed_.at(row)];
        if (flags.selected != selected) {
            flags.selected = selected;
            firstChanged = firstChanged < 0 ? row : firstChanged;
            lastChanged = row;
        }
    }
    if (firstChanged >= 0) {
        noteChangedRows(firstChanged, lastChanged);
    }
}

void FileListModel::noteChangedRows(int first, int last)
{
    if (firstChangedRow_ < 0) {
        firstChangedRow_ = first;
        lastChangedRow_ = last;
        QMetaObject::invokeMethod(this, &FileListModel::flushChangedRows, Qt::QueuedConnection);
    } else {
        firstChangedRow_ = std::min(firstChangedRow_, first);
        lastChangedRow_ = std::max(lastChangedRow_, last);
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
            return displayForm(name(index.row()));
        case SelectedRole:
            return isSelected(index.row());
        default:
            return {};
    }
}

}  // namespace runtime
