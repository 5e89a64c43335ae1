// Making a command's copies, in any thread: the one part of a command the copy threads use.
#pragma once

#include "runtime/files/copy/device_answers.h"
#include "runtime/files/copy/prepared_copy.h"
#include "runtime/files/drives/file_system_kinds.h"
#include "runtime/files/folders/open_folder.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace runtime {

class CopyWatch;

// Makes copies whole in their unnamed files, checked against their sources, in as many threads
// at once as the caller likes. It knows nothing of what the command has named, put in place or
// deleted: that is FileOperations', in the run's thread alone. What it keeps itself (which target
// folders it has rid of leftovers) is under its own lock.
class CopyMaker {
public:
    // The copy of source that target is to get, with the source's times, permission bits, ACL and
    // user attributes, reporting to the watch given (none: to nobody). A move is never a rename
    // here; its source's entry is looked up unless the caller gives it. What has the target's name
    // is FileOperations::publish()'s to check. Throws RuntimeError: 53 source missing, 75 source
    // not a regular file or written to while it was copied, 76 target's folder gone, 61 disk full,
    // and so on; CopyCancelled when the watch asks it to stop.
    std::unique_ptr<PreparedCopy> make(const FileEntry& source, const FileEntry& target,
                                       Transfer transfer, CopyWatch* watch,
                                       const struct stat* movedSource = nullptr) const;

    // Gives a plain copy (not a move's) its target's name if that name is free, in the thread
    // that made it, where nothing must come first: the copy needs no flush before its name nor a
    // look at it after, and is in an unnamed file or in a hidden one in a folder that tells
    // names apart by case. Closes the source first. False, the copy as it was, where it needs
    // more or the name is taken: FileOperations::publish() names it in turn. Throws what
    // publish() throws for a free name. Where no two names of the command differ only in case,
    // a folder that ignores case takes them as well: no copy can take an earlier one's name.
    bool nameIfFree(PreparedCopy& copy, bool namesDifferBeyondCase = false) const;
    // Takes the target's name away again from a copy named by nameIfFree() that its command does
    // not keep, if the name still leads to the copy.
    void withdraw(const PreparedCopy& copy) const;

    // Once a command for each folder, when the command opens it and before its first copy into
    // it: an earlier copy killed at the wrong instant may have left a hidden file there.
    void removeLeftoversOnce(const OpenFolder& folder) const;

    // The target file systems whose renames leave a file's status as it was, for
    // PendingCopy::publishIfFree.
    const DeviceAnswers& renamesKeepStatus() const { return renamesKeepStatus_; }

private:
    FileSystemKinds fileSystems_;      // of the sources and targets
    DeviceAnswers caseFolded_;         // the target file systems whose hidden names ignore case
    DeviceAnswers renamesKeepStatus_;  // asked by the first hidden copy named onto each
    mutable std::mutex tidyingMutex_;  // held while a folder is rid of leftovers
    // The folders rid of leftovers; under tidyingMutex_.
    mutable std::set<std::pair<dev_t, ino_t>> tidied_;
};

}  // namespace runtime
