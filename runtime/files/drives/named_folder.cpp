// Both the folder and each drive's root are compared as the kernel resolves them, so a link or a
// "..", in the argument or in a root, cannot place the folder on the wrong drive. Each is looked
// up through a bounded probe: the window is not yet shown, and a share that does not answer
// must not keep it from opening.
#include "named_folder.h"

#include "drive_table.h"
#include "folder_answering.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/paths/name_bytes.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace runtime {

namespace {

// The path as the kernel resolves it (links and ".." followed), by its bytes, or empty.
QByteArray realPath(const QByteArray& path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.constData(), nullptr),
                                                           &std::free);
    return real ? QByteArray(real.get()) : QByteArray();
}

// The folder resolved, or empty where it is not a folder; nothing where its file system did not
// answer in time.
std::optional<QByteArray> resolvedFolder(const QByteArray& path)
{
    const QByteArray absolute =
        path.startsWith('/') ? path : QFile::encodeName(QDir::currentPath()) + '/' + path;
    const BoundedProbe probe(answeringOf(absolute));
    return probe.run([absolute] {
        const QByteArray folder = realPath(absolute);
        struct stat status;
        return folder.isEmpty() || ::stat(folder.constData(), &status) != 0 ||
                       !S_ISDIR(status.st_mode)
                   ? QByteArray()
                   : folder;
    });
}

}  // namespace

QString windowsFolderOf(const DriveTable& drives, const QString& hostFolder,
                        std::optional<QChar> onDrive)
{
    const std::optional<QByteArray> found = resolvedFolder(bytesOfName(hostFolder));
    if (!found) {
        throw RuntimeError(ErrorNumber::DeviceUnavailable, hostFolder, Refusal::DriveNotReady);
    }
    const QByteArray& folder = *found;
    if (folder.isEmpty()) {
        throw RuntimeError(ErrorNumber::PathNotFound, hostFolder, Refusal::NotAFolder);
    }
    const Drive* holder = nullptr;
    QByteArray below;
    for (const Drive& drive : drives.drives()) {
        if (!drive.attached || (onDrive && drive.letter != onDrive->toUpper())) {
            continue;
        }
        QByteArray root = drive.probe.run([given = drive.root] { return realPath(given); })
                              .value_or(QByteArray());
        if (root.isEmpty()) {
            continue;
        }
        if (!root.endsWith('/')) {
            root += '/';
        }
        if ((folder + '/').startsWith(root) && (holder == nullptr || root.size() > below.size())) {
            holder = &drive;
            below = root;
        }
    }
    if (holder == nullptr) {
        throw RuntimeError(ErrorNumber::PathNotFound, hostFolder, Refusal::OnNoDrive);
    }
    // Each name as the lists hold it, so that a "\" or a byte that is not UTF-8 is kept.
    QStringList names;
    for (const QByteArray& name : folder.mid(below.size()).split('/')) {
        if (!name.isEmpty()) {
            names << nameFromBytes(name);
        }
    }
    return QString(holder->letter) + QStringLiteral(":\\") + names.join(u'\\');
}

}  // namespace runtime
