// Both the folder and each drive's root are compared as the kernel resolves them, so a link or a
// "..", in the argument or in a root, cannot place the folder on the wrong drive.
#include "named_folder.h"

#include "drive_table.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/paths/name_bytes.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace runtime {

QString windowsFolderOf(const DriveTable& drives, const QString& hostFolder,
                        std::optional<QChar> onDrive)
{
    const QFileInfo folder(hostFolder);
    const QString resolved = folder.canonicalFilePath();
    if (resolved.isEmpty() || !folder.isDir()) {
        throw RuntimeError(ErrorNumber::PathNotFound, hostFolder, Refusal::NotAFolder);
    }
    const Drive* holder = nullptr;
    QString below;
    for (const Drive& drive : drives.drives()) {
        if (!drive.attached || (onDrive && drive.letter != onDrive->toUpper())) {
            continue;
        }
        QString root = QFileInfo(QFile::decodeName(drive.root)).canonicalFilePath();
        if (root.isEmpty()) {
            continue;
        }
        if (!root.endsWith(u'/')) {
            root += u'/';
        }
        const QString inside = resolved + u'/';
        if (inside.startsWith(root) && (holder == nullptr || root.size() > below.size())) {
            holder = &drive;
            below = root;
        }
    }
    if (holder == nullptr) {
        throw RuntimeError(ErrorNumber::PathNotFound, hostFolder, Refusal::OnNoDrive);
    }
    // Each name as the lists hold it, so that a "\\" in one is no separator.
    QStringList names;
    for (const QString& name : resolved.mid(below.size()).split(u'/', Qt::SkipEmptyParts)) {
        names << nameFromBytes(name.toUtf8());
    }
    return QString(holder->letter) + QStringLiteral(":\\") + names.join(u'\\');
}

}  // namespace runtime
