// The folder list: the folders from its drive's root down to its current folder, drawn open, then
// that folder's subfolders, drawn closed. Double-clicking one opens it.
#pragma once

#include "folder_subscription.h"
#include "list_place.h"
#include "runtime/files/folders/folder_identity.h"

#include <QIcon>
#include <QString>
#include <QTreeView>

#include <vector>

class QStandardItem;
class QStandardItemModel;

namespace runtime {

class DriveTable;
struct EntryChange;
struct FolderEntries;

class FolderListBox : public QTreeView {
    Q_OBJECT

public:
    FolderListBox(DriveTable& drives, QWidget* parent = nullptr);
    ~FolderListBox() override;

    // The current folder in Windows form: "C:\" for a root, "C:\Docs" below it.
    const QString& path() const { return path_; }
    // Takes a folder path, or a drive designation meaning that drive's current folder (the
    // nearest existing folder above it, if it is gone). Fails with 68 when the drive is not
    // ready, 76 when the folder does not exist, 70 when it cannot be read. Raises changed()
    // unless the list already shows that folder.
    void setPath(const QString& pathOrDrive);
    // Which folder the list last read at its path, for a command to check it acts in that one.
    FolderIdentity folderIdentity() const;

Q_SIGNALS:
    void changed();

protected:
    // The chain of folders is always open, so there is nothing to expand or collapse.
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    // Space or Right opens the current entry, Backspace or Left goes up one folder; Enter is
    // left to the window, which runs its default command.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void open(const QModelIndex& index);
    void followDisk();
    void moveTo(const QString& folder);
    void rebuild(std::vector<QString> subfolders);
    void takeListing(const FolderEntries& entries);
    void applyChanges(const std::vector<EntryChange>& changes);
    void applyEachChange(const std::vector<EntryChange>& changes);
    QString nearestExistingFolder(QString folder) const;

    DriveTable& drives_;
    QStandardItemModel* model_;
    // The opened folder and those above it are drawn open, the folders below it closed.
    QIcon openIcon_;
    QIcon closedIcon_;
    FolderSubscription shown_;
    ListPlace place_;
    QString path_;
    QStandardItem* folderItem_ = nullptr;  // the current folder's, its subfolders below it
    std::vector<QString> subfolders_;      // of the current folder, row by row as listed
};

}  // namespace runtime
