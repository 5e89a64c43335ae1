// Where the file system can exchange two names in one call, the old file and the copy swap
// names, the copy's being a name in the trash; elsewhere the old file goes into the trash first,
// which leaves the target's name free for an instant but never loses the file.
#include "runtime/files/copy/replace_into_trash.h"

namespace runtime {

std::optional<TrashedFile> publishOverTarget(PendingCopy& copy, const FileEntry& target,
                                             VolumeTrashes& trashes)
{
    TrashCan* trash = trashes.forFolder(target.folder);
    if (trash == nullptr) {
        copy.publishReplacing();
        return std::nullopt;
    }
    if (trash->exchangesNames()) {
        std::optional<TrashCan::Slot> slot = trash->reserve(target);
        if (!slot) {
            copy.publishReplacing();
            return std::nullopt;
        }
        if (copy.publishExchanging(*slot)) {
            return slot->take();
        }
        trash->noteExchangeRefused();
    }
    std::optional<TrashedFile> old = trash->moveIn(target);
    copy.publishReplacing();
    return old;
}

}  // namespace runtime
