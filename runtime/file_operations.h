// Copying, moving and deleting single files. A copy appears under the target's name only once it
// is complete, and a move removes its source only once the target holds everything.
#pragma once

#include "host_path.h"
#include "unique_fd.h"

#include <QByteArray>

#include <sys/stat.h>

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace runtime {

struct TargetFolder;

// The file operations of one command. The target's folder stays open from one file to the
// next, and moves to another file system delete their sources together in finishMoves(), after
// one flush has put every copy on the disk. Until then source and copy are both there, so an
// operations object dropped without finishMoves() loses nothing.
class FileOperations {
public:
    FileOperations();
    ~FileOperations();
    FileOperations(const FileOperations&) = delete;
    FileOperations& operator=(const FileOperations&) = delete;

    // As copyFile below.
    void copy(const HostPath& source, const HostPath& target);
    // As moveFile below, except that a move to another file system leaves its source for
    // finishMoves() to delete.
    void move(const HostPath& source, const HostPath& target);
    // As deleteFile below.
    void remove(const HostPath& path);
    // Flushes the copies of the moves so far to the disk, then deletes their sources. On a
    // failure the sources not yet deleted stay.
    void finishMoves();

private:
    enum class Use { Copy, Move };
    struct OpenFolder {
        QByteArray path;
        UniqueFd fd;
    };
    struct FlushHandle {
        dev_t device;
        UniqueFd fd;
        QString shownTarget;
    };
    struct UnfinishedMove {
        HostPath source;
        struct stat entry;  // the source as it was copied
    };

    // The target's folder, opened once for every file going there, and the target's name.
    TargetFolder targetFolder(const HostPath& target);
    bool checkTarget(const TargetFolder& folder, const struct stat& source,
                     const HostPath& target) const;
    void copyContents(const HostPath& source, const HostPath& target, Use use);
    void keepForFlush(int fd, const HostPath& target);
    bool renameFile(const HostPath& source, const struct stat& status, const HostPath& target);

    std::optional<OpenFolder> folder_;
    std::vector<FlushHandle> flushHandles_;
    std::vector<UnfinishedMove> unfinishedMoves_;
    std::set<std::pair<dev_t, ino_t>> sorted_;  // every file this command has put in place
};

// Creates or replaces target with the contents of source (through a symbolic link: of the file
// it leads to), keeping the source's access and modification times and permission bits.
// A failed copy leaves no partial file, and an existing target as it was.
// Throws RuntimeError: 53 source missing, 75 source not a regular file or target a folder,
// 76 target's folder missing, 70 source and target the same file, 61 disk full, and so on.
void copyFile(const HostPath& source, const HostPath& target);

// Moves source to target, replacing an existing target: a rename where one will do, otherwise
// a copy flushed to the disk, and only then the deletion of source. A symbolic link as source
// gives target the contents of the file it leads to, and then the link alone is removed.
// On failure the source stays. Throws RuntimeError with the numbers copyFile uses.
void moveFile(const HostPath& source, const HostPath& target);

// Removes the file, or a symbolic link itself (never what it leads to).
// Throws RuntimeError: 53 missing, 75 a folder.
void deleteFile(const HostPath& path);

}  // namespace runtime
