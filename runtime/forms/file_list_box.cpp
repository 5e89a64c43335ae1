// The file list on a QListView over FileListModel. Rows are drawn selected from the model's
// flags; the view's own selection stays unused, so a click toggles exactly one entry.
#include "file_list_box.h"

#include "file_list_model.h"
#include "folder_watch.h"
#include "runtime/files/drive_table.h"
#include "runtime/files/folder_reader.h"
#include "runtime/files/runtime_error.h"

#include <QFile>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace runtime {
namespace {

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
    : QListView(parent),
      drives_(drives),
      model_(new FileListModel(this)),
      watch_(new FolderWatch(this))
{
    setModel(model_);
    setItemDelegate(new SelectedFlagDelegate(this));
    setSelectionMode(NoSelection);
    setUniformItemSizes(true);
    setEditTriggers(NoEditTriggers);
    connect(this, &QListView::clicked, this, &FileListBox::toggle);
    connect(watch_, &FolderWatch::changed, this, &FileListBox::reread);
}

void FileListBox::setFolder(const QString& windowsFolder)
{
    if (windowsFolder == folder_) {
        // A folder deleted and made again, or on a stick plugged in again, has lost its watch:
        // the next write of the same folder (the tick's) watches it anew and reads it again.
        if (!watching_) {
            watchFolder();
            if (watching_) {
                reread();
            }
        }
        return;
    }
    watch_->clear();
    folder_ = windowsFolder;
    model_->setNames(readNames());
    watchFolder();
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

bool FileListBox::isSelected(int index) const
{
    return model_->isSelected(index);
}

void FileListBox::setSelected(int index, bool selected)
{
    model_->setSelected(index, selected);
}

void FileListBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && currentIndex().isValid()) {
        toggle(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

void FileListBox::toggle(const QModelIndex& index)
{
    model_->setSelected(index.row(), !model_->isSelected(index.row()));
}

std::vector<QString> FileListBox::readNames() const
{
    const std::optional<HostPath> host = drives_.onReadyDrive(folder_);
    return host ? readFolder(host->native, EntryKind::Files).names : std::vector<QString>();
}

void FileListBox::watchFolder()
{
    // A folder that cannot be watched is still listed.
    watching_ = watch_->watch(QFile::decodeName(drives_.toHost(folder_).native));
}

void FileListBox::reread()
{
    if (folder_.isEmpty()) {
        return;
    }
    // Keep the user's place in the list across the reset the new names cause.
    const int scrolledTo = verticalScrollBar()->value();
    const QString current =
        currentIndex().isValid() ? model_->name(currentIndex().row()) : QString();
    model_->updateNames(readNames());
    watchFolder();
    for (int i = 0; !current.isEmpty() && i < model_->count(); ++i) {
        if (model_->name(i) == current) {
            setCurrentIndex(model_->index(i));
            break;
        }
    }
    verticalScrollBar()->setValue(scrolledTo);
}

}  // namespace runtime
