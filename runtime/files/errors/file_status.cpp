// Comparing files by what stat tells, and the errors of a target's folder.
#include "runtime/files/errors/file_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace runtime {
namespace {

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

RuntimeError folderError(int errnoValue, const QString& shown, CallName call)
{
    if (errnoValue == ENOENT || errnoValue == ENOTDIR) {
        return RuntimeError(ErrorNumber::PathNotFound, shown, errnoValue, call);
    }
    return RuntimeError::fromErrno(errnoValue, shown, call);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool unchanged(const struct stat& before, const struct stat& now)
{
    return sameFile(before, now) && before.st_size == now.st_size &&
           sameTime(before.st_mtim, now.st_mtim) && sameTime(before.st_ctim, now.st_ctim);
}

mode_t creationMask()
{
    // Read once, the only way there is: by setting it, and at once back. No other thread of the
    // program creates files meanwhile.
    static const mode_t mask = [] {
        const mode_t current = ::umask(0);
        ::umask(current);
        return current;
    }();
    return mask;
}

uid_t effectiveUser()
{
    static const uid_t user = ::geteuid();
    return user;
}

}  // namespace runtime
