// Where the file system can exchange two names in one call, the old file and the copy swap
// names, the copy's being a name in the trash; elsewhere the old file goes into the trash first,
// which leaves the target's name free for an instant but never loses the file.
#include "runtime/files/copy/replace_into_trash.h"

#include "runtime/files/errors/runtime_error.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace runtime {
namespace {

bool present(const FileEntry& file)
{
    struct stat status;
    if (::fstatat(file.folder.fd(), file.name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    if (errno != ENOENT) {
        throw RuntimeError::fromErrno(errno, file.shown, "fstatat");
    }
    return false;
}

}  // namespace

Replaced trashTarget(const FileEntry& target, VolumeTrashes& trashes)
{
    if (!present(target)) {
        return {};
    }
    TrashCan* trash = trashes.forFolder(target.folder);
    return {true, trash != nullptr ? trash->moveIn(target) : std::nullopt};
}

Replaced publishOverTarget(PendingCopy& copy, const FileEntry& target, VolumeTrashes& trashes)
{
    TrashCan* trash = trashes.forFolder(target.folder);
    // A copy hidden from the start (FAT) comes here for a free name too.
    if (!present(target)) {
        copy.publishReplacing();
        return {};
    }
    if (trash == nullptr) {
        copy.publishReplacing();
        return {true, std::nullopt};
    }
    if (trash->exchangesNames()) {
        std::optional<TrashCan::Slot> slot = trash->reserve(target);
        if (!slot) {
            copy.publishReplacing();
            return {true, std::nullopt};
        }
        if (copy.publishExchanging(*slot)) {
            return {true, slot->take()};
        }
        trash->noteExchangeRefused();
    }
    Replaced replaced = trashTarget(target, trashes);
    copy.publishReplacing();
    return replaced;
}

}  // namespace runtime
