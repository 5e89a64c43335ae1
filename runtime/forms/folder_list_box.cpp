// The folder list on a QTreeView: the chain of folders down to the current one is a branch of
// the tree, always expanded, and the current folder's subfolders hang below it. A watcher keeps
// the subfolders current and moves the list up when its folder disappears.
#include "folder_list_box.h"

#include "folder_watch.h"

#include "runtime/files/drive_table.h"
#include "runtime/files/folder_reader.h"
#include "runtime/files/runtime_error.h"
#include "runtime/files/windows_path.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QStyle>

namespace runtime {
namespace {

constexpr int kFolderRole = Qt::UserRole + 1;

QStandardItem* folderItem(const QString& text, const QString& folder, bool open)
{
    auto* item = new QStandardItem(
        QApplication::style()->standardIcon(open ? QStyle::SP_DirOpenIcon : QStyle::SP_DirIcon),
        text);
    item->setData(folder, kFolderRole);
    item->setEditable(false);
    return item;
}

}  // namespace

FolderListBox::FolderListBox(DriveTable& drives, QWidget* parent)
    : QTreeView(parent),
      drives_(drives),
      model_(new QStandardItemModel(this)),
      watch_(new FolderWatch(this))
{
    setModel(model_);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(12);
    setUniformRowHeights(true);
    setEditTriggers(NoEditTriggers);
    connect(this, &QTreeView::activated, this, &FolderListBox::open);
    connect(watch_, &FolderWatch::changed, this, &FolderListBox::followDisk);
}

void FolderListBox::setPath(const QString& pathOrDrive)
{
    const std::optional<QChar> letter = driveLetter(pathOrDrive);
    if (!letter) {
        throw RuntimeError(ErrorNumber::PathNotFound, pathOrDrive);
    }
    if (!drives_.isReady(*letter)) {
        throw RuntimeError(ErrorNumber::DeviceUnavailable, pathOrDrive);
    }
    const QString folder = isDriveDesignation(pathOrDrive)
                               ? nearestExistingFolder(drives_.currentFolder(*letter))
                               : normalisedFolder(pathOrDrive);
    const HostPath host = drives_.toHost(folder);
    if (!isFolder(host.native)) {
        throw RuntimeError(ErrorNumber::PathNotFound, folder);
    }
    if (!canList(host.native)) {
        throw RuntimeError(ErrorNumber::PermissionDenied, folder);
    }
    if (folder != path_) {
        moveTo(folder);
    }
}

void FolderListBox::open(const QModelIndex& index)
{
    const QString folder = index.data(kFolderRole).toString();
    if (folder.isEmpty() || folder == path_) {
        return;
    }
    // A folder that cannot be read is not opened, nor one whose drive went away while listed.
    const std::optional<HostPath> host = drives_.onReadyDrive(folder);
    if (!host || !canList(host->native)) {
        QApplication::beep();
        return;
    }
    moveTo(folder);
}

void FolderListBox::followDisk()
{
    // An unplugged volume takes its folders with it. Moving up would only land on a drive that
    // is not there; the list stays, and picking the drive again asks for the volume.
    if (!drives_.onReadyDrive(path_)) {
        return;
    }
    const QString folder = nearestExistingFolder(path_);
    if (folder != path_) {
        moveTo(folder);
        return;
    }
    // Files coming and going (a sort into this folder) leave the list, and the user's place in
    // it, alone; only a change among the subfolders redraws it.
    if (readFolder(drives_.toHost(path_).native, EntryKind::Folders).names != subfolders_) {
        rebuild();
    }
    watchFolder();
}

void FolderListBox::watchFolder()
{
    watch_->watch(QFile::decodeName(drives_.toHost(path_).native));
}

QString FolderListBox::nearestExistingFolder(QString folder) const
{
    while (!isFolder(drives_.toHost(folder).native)) {
        const std::optional<QString> parent = parentFolder(folder);
        if (!parent) {
            break;
        }
        folder = *parent;
    }
    return folder;
}

void FolderListBox::moveTo(const QString& folder)
{
    watch_->clear();
    path_ = folder;
    drives_.setCurrentFolder(folder);
    rebuild();
    watchFolder();
    Q_EMIT changed();
}

void FolderListBox::rebuild()
{
    model_->clear();
    const QString root = path_.left(3);
    QStandardItem* current = folderItem(root.toLower(), root, true);
    model_->appendRow(current);
    QString folder = root;
    const QString below = path_.mid(3);
    if (!below.isEmpty()) {
        for (const QString& name : below.split(u'\\')) {
            folder = joinedPath(folder, name);
            QStandardItem* item = folderItem(name, folder, true);
            current->appendRow(item);
            current = item;
        }
    }
    subfolders_ = readFolder(drives_.toHost(path_).native, EntryKind::Folders).names;
    for (const QString& name : subfolders_) {
        current->appendRow(folderItem(name, joinedPath(path_, name), false));
    }
    expandAll();
    setCurrentIndex(current->index());
}

}  // namespace runtime
