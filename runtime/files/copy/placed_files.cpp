// The files a command has put in place, by identity, and the copies among them not yet looked up.
#include "runtime/files/copy/placed_files.h"

#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/paths/name_bytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace runtime {

PlacedFiles::FoldedName PlacedFiles::foldedName(FolderIdentity folder, const QByteArray& name)
{
    // Decoded as the lists decode names: two names that differ only in bytes that are not UTF-8
    // stay two names.
    return {folder.device, folder.inode, nameFromBytes(name).toCaseFolded()};
}

void PlacedFiles::addName(const FileEntry& target)
{
    const FolderIdentity folder = target.folder.identity();
    auto known = std::find(folders_.begin(), folders_.end(), folder);
    if (known == folders_.end()) {
        known = folders_.insert(folders_.end(), folder);
    }
    unfolded_.push_back(
        {static_cast<std::uint32_t>(known - folders_.begin()), placedNames_.add(target.name)});
}

void PlacedFiles::addIdentified(const FileEntry& target, const struct stat& status)
{
    identifiedSince_.emplace_back(status.st_dev, status.st_ino);
    addName(target);
}

void PlacedFiles::addNamed(const FileEntry& target)
{
    unidentified_.push_back(target);
    addName(target);
}

bool PlacedFiles::contains(const FileEntry& target, const struct stat& status)
{
    for (const FileEntry& copy : unidentified_) {
        struct stat copied;
        if (::fstatat(copy.folder.fd(), copy.name.constData(), &copied, AT_SYMLINK_NOFOLLOW) == 0) {
            identified_.insert({copied.st_dev, copied.st_ino});
        } else if (errno != ENOENT) {
            throw RuntimeError::fromErrno(errno, copy.shown, "fstatat");
        }
    }
    unidentified_.clear();
    identified_.insert(identifiedSince_.begin(), identifiedSince_.end());
    identifiedSince_.clear();
    return identified_.contains({status.st_dev, status.st_ino}) || spelledOtherwise(target);
}

// Whether a file put in place here has a name that differs from target's only in case, and the
// folder lists no entry spelled exactly as target: then the file system found that file under
// target's name, whatever number it gives it. A folder that keeps case apart lists both. One that
// cannot be listed (write and search rights only) cannot tell, and counts as one that ignores
// case: a refusal loses nothing, a replacement might.
bool PlacedFiles::spelledOtherwise(const FileEntry& target)
{
    for (const PlacedName& placed : unfolded_) {
        const QByteArray name = placedNames_.at(placed.name).toByteArray();
        names_.insert_or_assign(foldedName(folders_[placed.folder], name), name);
    }
    unfolded_.clear();
    const auto placed = names_.find(foldedName(target.folder.identity(), target.name));
    if (placed == names_.end() || placed->second == target.name) {
        return false;
    }
    const int fd = ::openat(target.folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        static_cast<void>(::close(fd));
        return true;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (target.name == entry->d_name) {
            return false;
        }
    }
    return true;
}

}  // namespace runtime
