// The file list: the files of one folder that match its pattern, several of them selectable;
// a click toggles one. It follows its folder on disk by itself.
#pragma once

#include <QListView>
#include <QString>

#include <vector>

namespace runtime {

class DriveTable;
class FileListModel;
class FolderWatch;

class FileListBox : public QListView {
    Q_OBJECT

public:
    FileListBox(const DriveTable& drives, QWidget* parent = nullptr);

    const QString& folder() const { return folder_; }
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
    std::vector<QString> readNames() const;
    void watchFolder();

    const DriveTable& drives_;
    FileListModel* model_;
    FolderWatch* watch_;
    QString folder_;
    bool watching_ = false;
    QString pattern_ = QStringLiteral("*.*");
};

}  // namespace runtime
