// The file list: the files of one folder that match its pattern, several of them selectable;
// a click toggles one. It follows its folder on disk by itself.
#pragma once

#include "runtime/files/folder_identity.h"

#include <QListView>
#include <QString>

#include <vector>

class QFileSystemWatcher;
class QTimer;

namespace runtime {

class DriveTable;
class FileListModel;

class FileListBox : public QListView {
    Q_OBJECT

public:
    FileListBox(const DriveTable& drives, QWidget* parent = nullptr);

    const QString& folder() const { return folder_; }
    // Which folder the list last read, for a command to check it acts in that one.
    FolderIdentity folderIdentity() const { return identity_; }
    // Lists a folder's files, nothing selected. Writing the folder it already lists reads
    // nothing and keeps the selection. A folder that cannot be read, or is on a drive that is
    // not ready, lists nothing.
    void setFolder(const QString& windowsFolder);

    const QString& pattern() const { return pattern_; }
    // Filters without reading the folder again; the same pattern does nothing at all.
    void setPattern(const QString& pattern);

    int count() const;
    QString name(int index) const;
    bool isSelected(int index) const;
    void setSelected(int index, bool selected);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void toggle(const QModelIndex& index);
    void reread();
    std::vector<QString> readNames();
    void watchFolder();

    const DriveTable& drives_;
    FileListModel* model_;
    QFileSystemWatcher* watcher_;
    QTimer* rereadSoon_;
    QString folder_;
    FolderIdentity identity_;
    bool watching_ = false;
    QString pattern_ = QStringLiteral("*.*");
};

}  // namespace runtime
