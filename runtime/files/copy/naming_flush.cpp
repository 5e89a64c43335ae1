// The flush that puts copies on a stick's device before their names, and the tests' seam there.
#include "runtime/files/copy/naming_flush.h"

#include "runtime/files/errors/runtime_error.h"

#include <unistd.h>

#include <cerrno>

namespace runtime {
namespace {

testing::NamingHook& namingHook()
{
    static testing::NamingHook hook;
    return hook;
}

}  // namespace

void flushBeforeNaming(const std::vector<PreparedCopy*>& copies)
{
    std::vector<PreparedCopy*> waiting;
    for (PreparedCopy* copy : copies) {
        if (copy->stage.awaitsFlush()) {
            waiting.push_back(copy);
        }
    }
    if (waiting.empty()) {
        return;
    }
    PreparedCopy& last = *waiting.back();
    // syncfs writes out what the kernel holds of the whole file system: the flush of the
    // kernel's own FAT, exFAT and NTFS. It never reaches a FUSE driver, which holds what it
    // wrote itself: an fsync does, and the stick drivers (exfat-fuse, ntfs-3g) answer it by
    // flushing their device whole, the copies before this one included.
    if (::syncfs(last.pending->fd()) != 0) {
        throw RuntimeError::fromErrno(errno, last.target.shown, "syncfs");
    }
    if (::fsync(last.pending->fd()) != 0) {
        throw RuntimeError::fromErrno(errno, last.target.shown, "fsync");
    }
    for (PreparedCopy* copy : waiting) {
        copy->stage.putOnDevice(copy == &last, copy->target.shown);
    }
}

void naming(testing::Naming stage, const QString& shownTarget)
{
    if (namingHook()) {
        namingHook()(stage, shownTarget);
    }
}

namespace testing {

void setNamingHook(NamingHook hook)
{
    namingHook() = std::move(hook);
}

}  // namespace testing

}  // namespace runtime
