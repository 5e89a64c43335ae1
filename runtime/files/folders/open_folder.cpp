// Opening a folder once for a command, and naming its files relative to it.
#include "runtime/files/folders/open_folder.h"

#include "runtime/files/errors/file_status.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/paths/name_bytes.h"
#include "runtime/files/paths/windows_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace runtime {
namespace {

// The folder part of a host path and the name after it.
std::pair<QByteArray, QByteArray> splitFolder(const QByteArray& native)
{
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folder = slash < 0    ? QByteArrayLiteral(".")
                              : slash == 0 ? QByteArrayLiteral("/")
                                           : native.left(slash);
    return {folder, native.mid(slash + 1)};
}

QByteArray nameOf(const HostPath& path)
{
    QByteArray name = splitFolder(path.native).second;
    if (name.isEmpty()) {
        throw RuntimeError(ErrorNumber::PathFileAccess, path.shown, Refusal::NoFileName);
    }
    return name;
}

}  // namespace

OpenFolder::OpenFolder(const HostPath& folder)
{
    // O_PATH: creating, renaming and deleting files needs write and search permission on the
    // folder, not read.
    UniqueFd fd(::open(folder.native.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        throw folderError(errno, folder.shown, "open");
    }
    *this = OpenFolder(std::move(fd), folder);
}

OpenFolder::OpenFolder(UniqueFd folder, HostPath path)
{
    struct stat status;
    if (::fstat(folder.get(), &status) != 0) {
        throw RuntimeError::fromErrno(errno, path.shown, "fstat");
    }
    state_ = std::make_shared<const State>(
        State{std::move(folder), FolderIdentity{status.st_dev, status.st_ino}, std::move(path)});
}

OpenFolder::OpenFolder(const HostPath& folder, FolderIdentity listed) : OpenFolder(folder)
{
    // Renamed away, deleted and made again, or swapped for a link: not the folder the user saw.
    if (identity() != listed) {
        throw RuntimeError(ErrorNumber::PathNotFound, folder.shown, Refusal::FolderReplaced);
    }
}

FileEntry FileEntry::at(const HostPath& path)
{
    QByteArray name = nameOf(path);
    // A missing folder is reported for the file the user named.
    return {OpenFolder(HostPath{splitFolder(path.native).first, path.shown}), std::move(name),
            path.shown};
}

// Each file of a sort or a deletion comes here: the name is taken as it is, with no path to
// take apart, which would cost more than the rename it is for.
FileEntry FileEntry::in(const OpenFolder& folder, const QString& shownFolder, const QString& name)
{
    QString shown = joinedPath(shownFolder, name);
    if (!isSingleName(name)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, shown, Refusal::NotASingleName);
    }
    return {folder, bytesOfName(name), std::move(shown)};
}

}  // namespace runtime
