// The checks of a source's link, file system and owner, made on what was opened.
#include "runtime/files/copy/trusted_source.h"

#include "runtime/files/errors/file_status.h"
#include "runtime/files/errors/runtime_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace runtime {
namespace {

// Looks at the name itself, within the folder already open, and never through a link.
// openTrustedSource calls it before and after following a link, and compares the two answers.
struct stat entryStatus(const FileEntry& source)
{
    struct stat entry;
    if (::fstatat(source.folder.fd(), source.name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        throw RuntimeError::fromErrno(errno, source.shown, "fstatat");
    }
    return entry;
}

// Takes the status of the link, not of what it points to. A folder whose status cannot be read
// counts as a mismatch, so the link is refused.
bool madeByTrusted(const struct stat& link, int folderFd)
{
    if (link.st_uid == effectiveUser() || link.st_uid == 0) {
        return true;
    }
    struct stat folder;
    return ::fstat(folderFd, &folder) == 0 && folder.st_uid == link.st_uid;
}

}  // namespace

UniqueFd openTrustedSource(const FileEntry& source, int flags)
{
    const int folder = source.folder.fd();
    UniqueFd fd(::openat(folder, source.name.constData(), flags | O_NOFOLLOW));
    if (fd.valid() || errno != ELOOP) {
        if (!fd.valid()) {
            throw RuntimeError::fromErrno(errno, source.shown, "openat");
        }
        return fd;
    }
    // ELOOP with O_NOFOLLOW: the name is a link.
    const struct stat link = entryStatus(source);
    if (!S_ISLNK(link.st_mode) || !madeByTrusted(link, folder)) {
        throw RuntimeError(ErrorNumber::PermissionDenied, source.shown, Refusal::OthersLink);
    }
    UniqueFd followed(::openat(folder, source.name.constData(), flags));
    if (!followed.valid()) {
        throw RuntimeError::fromErrno(errno, source.shown, "openat");
    }
    // A link swapped for another user's between the look and the open is refused too.
    const struct stat opened = entryStatus(source);
    if (opened.st_ino != link.st_ino || opened.st_dev != link.st_dev ||
        opened.st_uid != link.st_uid) {
        throw RuntimeError(ErrorNumber::PermissionDenied, source.shown, Refusal::LinkSwapped);
    }
    return followed;
}

mode_t copyMode(const struct stat& source)
{
    // With a mask of 022, another user's 0666 file gives 0644, while the user's own stays 0666.
    const mode_t bits = source.st_mode & 0777;
    return source.st_uid == effectiveUser() ? bits : bits & ~creationMask();
}

}  // namespace runtime
