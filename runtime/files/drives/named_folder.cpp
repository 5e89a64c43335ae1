// Both the folder and each drive's root are compared as the kernel resolves them, so a link or a
// "..", in the argument or in a root, cannot place the folder on the wrong drive.
#include "named_folder.h"

#include "drive_table.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/paths/name_bytes.h"

#include <QByteArray>
#include <QStringList>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace runtime {

namespace {

// The path as the kernel resolves it (links and ".." followed), by its bytes, or none.
std::optional<QByteArray> resolved(const QByteArray& path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.constData(), nullptr),
                                                           &std::free);
    if (!real) {
        return std::nullopt;
    }
    return QByteArray(real.get());
}

}  // namespace

QString windowsFolderOf(const DriveTable& drives, const QString& hostFolder,
                        std::optional<QChar> onDrive)
{
    const std::optional<QByteArray> folder = resolved(bytesOfName(hostFolder));
    struct stat status;
    if (!folder || ::stat(folder->constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        throw RuntimeError(ErrorNumber::PathNotFound, hostFolder);
    }
    const Drive* holder = nullptr;
    QByteArray below;
    for (const Drive& drive : drives.drives()) {
        if (!drive.attached || (onDrive && drive.letter != onDrive->toUpper())) {
            continue;
        }
        std::optional<QByteArray> root = resolved(drive.root);
        if (!root) {
            continue;
        }
        if (!root->endsWith('/')) {
            *root += '/';
        }
        if ((*folder + '/').startsWith(*root) &&
            (holder == nullptr || root->size() > below.size())) {
            holder = &drive;
            below = *root;
        }
    }
    if (holder == nullptr) {
        throw RuntimeError(ErrorNumber::PathNotFound, hostFolder);
    }
    // Each name as the lists hold it, so that a "\" or a byte that is not UTF-8 is kept.
    QStringList names;
    for (const QByteArray& name : folder->mid(below.size()).split('/')) {
        if (!name.isEmpty()) {
            names << nameFromBytes(name);
        }
    }
    return QString(holder->letter) + QStringLiteral(":\\") + names.join(u'\\');
}

}  // namespace runtime
