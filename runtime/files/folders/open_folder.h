// A folder a command opened once, and the files it reaches through it: whatever is renamed or
// swapped for a link under the folder's path meanwhile, every step lands in this same folder.
#pragma once

#include "runtime/files/errors/unique_fd.h"
#include "runtime/files/folders/folder_identity.h"
#include "runtime/files/paths/host_path.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace runtime {

class OpenFolder {
public:
    // Opens the folder (through a symbolic link: the folder it leads to). Throws RuntimeError:
    // 76 when it is missing or not a folder.
    explicit OpenFolder(const HostPath& folder);
    // The same, and 76 unless it is the folder identified: the one a list read.
    OpenFolder(const HostPath& folder, FolderIdentity listed);
    // A folder opened and checked through its descriptor already, which it keeps: never opened
    // again by its path, which is only recorded. Throws RuntimeError where fstat fails.
    OpenFolder(UniqueFd folder, HostPath path);

    int fd() const { return state_->fd.get(); }
    FolderIdentity identity() const { return state_->identity; }
    // The path it was opened by, so that a record of a command can find it again later.
    const HostPath& path() const { return state_->path; }

private:
    // Shared, so that a copy waiting for its move to finish keeps the folder it was put in.
    struct State {
        UniqueFd fd;
        FolderIdentity identity;
        HostPath path;
    };
    std::shared_ptr<const State> state_;
};

// One file of an open folder: the folder, its name there, and the path the user knows it by.
struct FileEntry {
    OpenFolder folder;
    QByteArray name;  // one name, no "/"
    QString shown;    // the Windows-form path, for error descriptions

    // The file a host path names, in its folder opened now. Throws RuntimeError: 76 when the
    // folder is missing, 75 when the path names no file in it (it ends in "/").
    static FileEntry at(const HostPath& path);
    // A file of a folder already open, by its name there and the folder's Windows-form path.
    // Throws RuntimeError 75 for a name that is not one file's (see isSingleName).
    static FileEntry in(const OpenFolder& folder, const QString& shownFolder, const QString& name);
};

}  // namespace runtime
