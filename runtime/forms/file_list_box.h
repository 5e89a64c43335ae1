// The file list: the files of one folder that match its pattern, several of them selectable;
// a click toggles one, Shift with a click or a movement key selects a range. It follows its
// folder on disk by itself.
#pragma once

#include "folder_subscription.h"
#include "list_place.h"
#include "range_selection.h"
#include "runtime/files/folders/folder_identity.h"
#include "uniform_list_view.h"

#include <QString>

#include <optional>
#include <vector>

namespace runtime {

class DriveTable;
class FileListModel;
struct EntryChange;
struct FolderEntries;

class FileListBox : public UniformListView {
    Q_OBJECT

public:
    FileListBox(const DriveTable& drives, QWidget* parent = nullptr);
    ~FileListBox() override;

    const QString& folder() const { return folder_; }
    // Which folder the list last read, for a command to check it acts in that one.
    FolderIdentity folderIdentity() const;
    // Lists a folder's files, nothing selected; a large folder's once they are read. Writing
    // the folder it already lists reads nothing and keeps the selection, unless its drive came
    // or went since. A folder that cannot be read, or is on a drive that is not ready, lists
    // nothing.
    void setFolder(const QString& windowsFolder);

    const QString& pattern() const { return pattern_; }
    // Filters without reading the folder again; the same pattern does nothing at all.
    void setPattern(const QString& pattern);

    int count() const;
    QString name(int index) const;
    // The index of the listed file of that name, if it is listed.
    std::optional<int> rowOf(const QString& name) const;
    bool isSelected(int index) const;
    void setSelected(int index, bool selected);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    enum class Selection { Cleared, Kept };

    void toggle(const QModelIndex& index);
    void click(const QModelIndex& index);
    void anchorAtCurrentIfNone();
    void open(Selection selection);
    void takeListing(const FolderEntries& entries);
    void applyChanges(const std::vector<EntryChange>& changes);
    void announceSelection(const QModelIndex& first, const QModelIndex& last);

    const DriveTable& drives_;
    FileListModel* model_;
    FolderSubscription shown_;
    ListPlace place_;
    RangeSelection range_;
    Qt::KeyboardModifiers clickModifiers_;
    QString folder_;
    bool onReadyDrive_ = false;
    QString pattern_ = QStringLiteral("*.*");
};

}  // namespace runtime
