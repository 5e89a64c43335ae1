// The file list's entries: every file of its folder, the ones its pattern lets through, and a
// selected flag for each of them.
#pragma once

#include "runtime/files/folders/folder_contents.h"
#include "runtime/files/folders/name_list.h"
#include "runtime/files/folders/wildcard_pattern.h"

#include <QAbstractListModel>
#include <QString>

#include <optional>
#include <vector>

namespace runtime {

class FileListModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int SelectedRole = Qt::UserRole + 1;

    explicit FileListModel(QObject* parent = nullptr);

    // The names of a newly opened folder, in natural order; nothing is selected. The model
    // shares the names' storage with the listing rather than copying it.
    void setNames(const NameList& names);
    // The same folder read again: the entries that stay keep their selected flag.
    void updateNames(const NameList& names);
    // Names that came or went: each is put at its place or taken out; the others keep their
    // selected flag. Returns whether any entry changed.
    bool applyChanges(const std::vector<EntryChange>& changes);
    // Filters the names in memory; the entries still listed keep their selected flag.
    void setPattern(const QString& pattern);

    // The listed entries, index 0 to count() - 1.
    int count() const { return static_cast<int>(listed_.size()); }
    QString name(int index) const;
    // The index of the listed entry of that name, if it is listed.
    std::optional<int> rowOf(const QString& name) const;
    bool isSelected(int index) const;
    void setSelected(int index, bool selected);
    // Entries first to last, in one walk; the view hears of them as one change.
    void setSelected(int first, int last, bool selected);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    struct Flags {
        bool selected = false;
        bool matches = false;  // the pattern lets it through
    };

    void insertEntry(const QString& name);
    void removeEntry(int index);
    void matchAll();
    void relist();
    void noteChangedRows(int first, int last);
    void flushChangedRows();

    NameList names_;            // every name of the folder
    std::vector<Flags> flags_;  // one for each of names_
    std::vector<int> listed_;   // indices into names_ of those the pattern lets through
    WildcardPattern pattern_;
    int firstChangedRow_ = -1;  // rows whose flag changed since the view last heard of it
    int lastChangedRow_ = -1;
};

}  // namespace runtime
