// The folder list on a QTreeView: the chain of folders down to the current one is a branch of
// the tree, always expanded, and the current folder's subfolders hang below it. The folder's
// events put a new subfolder at its place and take a gone one out, row by row, so the user's
// place in the list stays; the list moves up when its folder disappears.
#include "folder_list_box.h"

#include "runtime/files/drives/drive_table.h"
#include "runtime/files/drives/folder_answering.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/folders/bounded_probe.h"
#include "runtime/files/folders/folder_contents.h"
#include "runtime/files/folders/folder_reader.h"
#include "runtime/files/folders/natural_order.h"
#include "runtime/files/paths/display_form.h"
#include "runtime/files/paths/windows_path.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

// Q_INIT_RESOURCE names the pictures' initialiser in the namespace it is called from.
static void loadPictures()
{
    Q_INIT_RESOURCE(resources);
}

namespace runtime {
namespace {

constexpr int kFolderRole = Qt::UserRole + 1;

// A folder picture drawn at 16 pixels and at 32 for a screen at 2x, each named by its size: Qt
// would find a "@2x" picture only where the screen is at 2x when the icon is made. On the
// highlighted row the folder keeps its colours, which the style's tint would muddy.
QIcon folderIcon(const QString& picture)
{
    loadPictures();
    QIcon icon;
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Selected}) {
        for (const int size : {16, 32}) {
            icon.addFile(QStringLiteral(":/%1-%2.png").arg(picture).arg(size), {}, mode);
        }
    }
    return icon;
}

QStandardItem* folderItem(const QString& text, const QString& folder, const QIcon& icon)
{
    auto* item = new QStandardItem(icon, displayForm(text));
    item->setData(folder, kFolderRole);
    item->setEditable(false);
    return item;
}

// The list frames its focused row itself; the style's mark round the name alone would be a
// second, fainter frame inside that one.
class UnmarkedFocusDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state.setFlag(QStyle::State_HasFocus, false);
    }
};

// A folder's entry in the list, or an invalid index where it has none.
QModelIndex entryOf(const QStandardItemModel& model, const QString& folder)
{
    return model
        .match(model.index(0, 0), kFolderRole, folder, 1, Qt::MatchExactly | Qt::MatchRecursive)
        .value(0);
}

}  // namespace

FolderListBox::FolderListBox(DriveTable& drives, QWidget* parent)
    : QTreeView(parent),
      drives_(drives),
      model_(new QStandardItemModel(this)),
      openIcon_(folderIcon(QStringLiteral("folder-open"))),
      closedIcon_(folderIcon(QStringLiteral("folder-closed"))),
      shown_(this, {[this](const FolderEntries& entries) { takeListing(entries); },
                    [this](const std::vector<EntryChange>& changes) { applyChanges(changes); },
                    [this] {
                        followDisk();
                    }}),
      place_(
          this, [](const QModelIndex& index) { return index.data(kFolderRole).toString(); },
          [this](const QString& folder) { return entryOf(*model_, folder); })
{
    setModel(model_);
    setItemDelegate(new UnmarkedFocusDelegate(this));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(12);
    setUniformRowHeights(true);
    setEditTriggers(NoEditTriggers);
    connect(this, &QTreeView::activated, this, &FolderListBox::open);
}

FolderListBox::~FolderListBox() = default;

void FolderListBox::setPath(const QString& pathOrDrive)
{
    const std::optional<QChar> letter = driveLetter(pathOrDrive);
    if (!letter) {
        throw RuntimeError(ErrorNumber::PathNotFound, pathOrDrive, Refusal::NoSuchDrive);
    }
    // Looked up afresh, so a volume plugged back in since is found.
    if (!drives_.lookUpReady(*letter)) {
        throw RuntimeError(ErrorNumber::DeviceUnavailable, pathOrDrive, Refusal::DriveNotReady);
    }
    const QString folder = isDriveDesignation(pathOrDrive)
                               ? nearestExistingFolder(drives_.currentFolder(*letter))
                               : normalisedFolder(pathOrDrive);
    const HostPath host = drives_.toHost(folder);
    if (!isFolder(host.native)) {
        throw RuntimeError(ErrorNumber::PathNotFound, folder, Refusal::NotAFolder);
    }
    if (!canList(host.native)) {
        throw RuntimeError(ErrorNumber::PermissionDenied, folder, Refusal::FolderUnreadable);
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

void FolderListBox::keyPressEvent(QKeyEvent* event)
{
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QTreeView::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Right:
            open(currentIndex());
            break;
        case Qt::Key_Backspace:
        case Qt::Key_Left:
            if (const std::optional<QString> parent = parentFolder(path_)) {
                open(entryOf(*model_, *parent));
            }
            break;
        default:
            QTreeView::keyPressEvent(event);
            break;
    }
}

// The style marks the focus in the highlight's colour, which the highlighted current row hides;
// the mark goes round the whole row in the colour of the text on it instead.
void FolderListBox::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    QTreeView::drawRow(painter, option, index);
    if (index != currentIndex() || !(hasFocus() || viewport()->hasFocus())) {
        return;
    }
    const bool selected = selectionModel()->isSelected(index);
    painter->save();
    painter->setPen(
        QPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Highlight), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
    painter->restore();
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
    }
}

// A folder on a share that does not answer in time counts as there: the list stays, as it does
// for a volume that is not ready, and the window is not held.
QString FolderListBox::nearestExistingFolder(QString folder) const
{
    const auto isThere = [](const QByteArray& host) {
        return BoundedProbe(answeringOf(host))
            .run([host] { return isFolder(host); })
            .value_or(true);
    };
    while (!isThere(drives_.toHost(folder).native)) {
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
    path_ = folder;
    drives_.setCurrentFolder(folder);
    const FolderEntries* listing = shown_.follow(drives_.toHost(path_).native);
    rebuild(listing ? listing->folders.toStrings() : std::vector<QString>());
    setCurrentIndex(folderItem_->index());
    if (!listing) {
        shown_.askForListing();
    }
    Q_EMIT changed();
}

// A whole listing again (the first of a large folder, or a reread): the user's place in the
// list, the entry marked and how far it is scrolled, stays.
void FolderListBox::takeListing(const FolderEntries& entries)
{
    if (entries.state != FolderState::Listed) {
        followDisk();
        return;
    }
    std::vector<QString> folders = entries.folders.toStrings();
    if (folders == subfolders_) {
        return;
    }
    place_.keep([&] {
        rebuild(std::move(folders));
        setCurrentIndex(folderItem_->index());
    });
}

// Files coming and going leave the list alone; a subfolder that comes or goes is put in or
// taken out at its place, and the rows in view stay where they are.
void FolderListBox::applyChanges(const std::vector<EntryChange>& changes)
{
    place_.keep([&] { applyEachChange(changes); });
}

void FolderListBox::applyEachChange(const std::vector<EntryChange>& changes)
{
    for (const EntryChange& change : changes) {
        const auto at =
            std::lower_bound(subfolders_.begin(), subfolders_.end(), change.name,
                             [](const QString& a, const QString& b) { return naturalLess(a, b); });
        const int row = static_cast<int>(at - subfolders_.begin());
        const bool listed = at != subfolders_.end() && *at == change.name;
        const bool isFolder = change.kind == EntryKind::Folders;
        if (isFolder && !listed) {
            folderItem_->insertRow(
                row, folderItem(change.name, joinedPath(path_, change.name), closedIcon_));
            subfolders_.insert(at, change.name);
        } else if (!isFolder && listed) {
            folderItem_->removeRow(row);
            subfolders_.erase(at);
        }
    }
}

void FolderListBox::rebuild(std::vector<QString> subfolders)
{
    model_->clear();
    // The header is hidden, yet a screen reader reads the column's name: "1" unless it has one.
    model_->setHorizontalHeaderLabels({QStringLiteral("Папки")});
    const QString root = path_.left(3);
    QStandardItem* current = folderItem(root.toLower(), root, openIcon_);
    model_->appendRow(current);
    QString folder = root;
    const QString below = path_.mid(3);
    if (!below.isEmpty()) {
        for (const QString& name : below.split(u'\\')) {
            folder = joinedPath(folder, name);
            QStandardItem* item = folderItem(name, folder, openIcon_);
            current->appendRow(item);
            current = item;
        }
    }
    subfolders_ = std::move(subfolders);
    for (const QString& name : subfolders_) {
        current->appendRow(folderItem(name, joinedPath(path_, name), closedIcon_));
    }
    folderItem_ = current;
    expandAll();
}

FolderIdentity FolderListBox::folderIdentity() const
{
    return shown_.identity();
}

}  // namespace runtime
