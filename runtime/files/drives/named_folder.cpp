// Both the folder and each drive's root are compared as the kernel resolves them, so a link or a
// "..", in the argument or in a root, cannot place the folder on the wrong drive. Each is looked
// up through a bounded probe: the window is not yet shown, and a share that does not answer
// must not keep it from opening.
#include "named_folder.h"

#include "drive_table.h"
#include "folder_answering.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/paths/name_bytes.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace runtime {

namespace {

// The folder as the kernel resolves it, or empty where it is not a folder; nothing where its
// file system did not answer in time.
std::optional<QString> resolvedFolder(const QString& hostFolder)
{
    const QString absolute = QFileInfo(hostFolder).absoluteFilePath();
    const BoundedProbe probe(answeringOf(QFile::encodeName(absolute)));
    return probe.run([absolute] {
        const QFileInfo folder(absolute);
        const QString resolved = folder.canonicalFilePath();
        return resolved.isEmpty() || !folder.isDir() ? QString() : resolved;
    });
}

}  // namespace

QString windowsFolderOf(const DriveTable& drives, const QString& hostFolder,
                        std::optional<QChar> onDrive)
{
    const std::optional<QString> found = resolvedFolder(hostFolder);
    if (!found) {
        throw RuntimeError(ErrorNumber::DeviceUnavailable, hostFolder, Refusal::DriveNotReady);
    }
    const QString& resolved = *found;
    if (resolved.isEmpty()) {
        throw RuntimeError(ErrorNumber::PathNotFound, hostFolder, Refusal::NotAFolder);
    }
    const Drive* holder = nullptr;
    QString below;
    for (const Drive& drive : drives.drives()) {
        if (!drive.attached || (onDrive && drive.letter != onDrive->toUpper())) {
            continue;
        }
        const QString given = QFile::decodeName(drive.root);
        QString root = drive.probe.run([given] { return QFileInfo(given).canonicalFilePath(); })
                           .value_or(QString());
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
