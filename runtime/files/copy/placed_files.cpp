// The files a command has put in place, by identity, and the copies among them not yet looked up.
#include "runtime/files/copy/placed_files.h"

#include "runtime/files/errors/runtime_error.h"

#include <fcntl.h>

#include <cerrno>

namespace runtime {

void PlacedFiles::addIdentified(const struct stat& status)
{
    identified_.insert({status.st_dev, status.st_ino});
}

void PlacedFiles::addNamed(const FileEntry& copy)
{
    unidentified_.push_back(copy);
}

bool PlacedFiles::contains(const struct stat& status)
{
    for (const FileEntry& copy : unidentified_) {
        struct stat copied;
        if (::fstatat(copy.folder.fd(), copy.name.constData(), &copied, AT_SYMLINK_NOFOLLOW) == 0) {
            addIdentified(copied);
        } else if (errno != ENOENT) {
            throw RuntimeError::fromErrno(errno, copy.shown);
        }
    }
    unidentified_.clear();
    return identified_.contains({status.st_dev, status.st_ino});
}

}  // namespace runtime
