// The copy while it is written, and how it takes the target's name once it is complete.
#pragma once

#include "runtime/files/copy/device_answers.h"
#include "runtime/files/errors/unique_fd.h"
#include "runtime/files/folders/open_folder.h"
#include "runtime/files/trash/trash_can.h"

#include <QByteArray>

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

namespace runtime {

// A file with no name at all (O_TMPFILE) in the target's folder, where the file system offers
// it: not even a crash can leave part of a copy behind. The finished copy takes a free target
// name in one step; it replaces an existing target by a rename, for which it is given a hidden
// name just before: a kill in that instant leaves the whole copy under the hidden name, which the
// next command to open the folder removes (removeLeftovers). A file system without unnamed files
// (FAT) gets a hidden file from the start, removed again unless it is renamed over the target. A
// copy under a hidden name holds an open file description lock on it until it is renamed or
// removed, so that another sort into the folder (another program's, another user's) never takes
// it for a leftover.
class PendingCopy {
public:
    // Opened for reading too, so that the copy can be compared with its source. Hidden from the
    // start where the target's file system surely holds no unnamed files (mayBeUnnamed false).
    // A copy flushed onto its device before it is named (namedOnDevice: a stick's) keeps its
    // descriptor until it has its name: its close hands the driver nothing the flush did not,
    // and one descriptor holds its lock meanwhile, where a second would cost a FUSE driver a
    // request of its own at its close.
    PendingCopy(const FileEntry& target, mode_t mode, bool mayBeUnnamed = true,
                bool namedOnDevice = false);
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;
    // Reached without publish() only while another failure is on its way to the caller; that
    // failure is the one to report, and a leftover would at least be hidden.
    ~PendingCopy();

    int fd() const { return fd_->get(); }
    // Written into a file with no name (O_TMPFILE) rather than a hidden one.
    bool isUnnamed() const { return hiddenName_.isEmpty(); }
    // For a hidden copy, whether its folder finds it under its hidden name spelled in another
    // case: a folder that ignores case (a share's server on such a disk), or one that cannot
    // tell. One request, where the folder's kind does not say.
    bool hiddenNameFoldsCase() const;
    // For a hidden copy whose data is all written, on a file system that gives a file its own
    // time as the descriptor that wrote it is closed (FileSystemKind::keepsTimesOnlySetAfterClose):
    // closes that descriptor, the data handed over, and goes on with one opened on the copy
    // before it, so that times set through fd() now are kept. The lock passes from the one to
    // the other with no moment between. Nothing for an unnamed copy.
    void closeWriter();

    // Gives the finished copy the target's name and closes it, if nothing has that name; false,
    // the copy still without the target's name (a hidden one closed, unless namedOnDevice), if
    // something has. With named given, it gets the copy's status as it took the name, from its
    // descriptor before the close for an unnamed copy (a look at the name itself would search the
    // folder again). A hidden one's is looked up under its name, a request to a share's server,
    // unless renamesKeepStatus tells that a rename on its device leaves a file's status as it
    // was: then it is its descriptor's just before the rename. The first hidden copy onto a
    // device given renamesKeepStatus answers it, looked at both ways. Where the status cannot
    // be had, the copy loses the name again and the failure is thrown.
    bool publishIfFree(std::optional<struct stat>* named = nullptr,
                       const DeviceAnswers* renamesKeepStatus = nullptr);
    // Gives the finished copy the target's name, replacing whatever has it, and closes it.
    void publishReplacing();
    // Gives the finished copy the target's name and the file that has it the slot's name in the
    // trash, in one exchange of names, and closes the copy. The copy takes the slot's name
    // first, so a kill at any instant leaves each of the two files under a name. False, the
    // copy closed and hidden in the target's folder, where the file system exchanges no names.
    bool publishExchanging(const TrashCan::Slot& slot);

    // Removes from the folder the hidden files that copies killed before publish() left there:
    // those no copy holds locked. Housekeeping: a folder that cannot be listed (write and search
    // rights only) keeps them.
    static void removeLeftovers(const OpenFolder& folder);

private:
    static bool canNameUnnamedFiles();
    static bool isHiddenName(const QByteArray& name);
    void createHidden(mode_t mode);
    bool lockWhileHidden();
    void passLockTo(int fd);
    void keepLockPastClose();
    bool stillNamedHidden() const;
    bool linkTo(int folder, const QByteArray& name);
    void nameHidden();
    bool renameIfFree();
    bool noReplaceRefused() const;
    bool renameIfNothingNamed();
    struct stat namedStatus() const;
    std::optional<struct stat> statusBeforeRename() const;
    struct stat statusAsNamed(const std::optional<struct stat>& beforeRename,
                              const DeviceAnswers* renamesKeepStatus) const;
    void renameOverTarget();
    void close();
    void closeOrWithdraw();
    bool closesBeforeName() const { return !namedOnDevice_; }

    const FileEntry& target_;
    const bool namedOnDevice_;
    QByteArray hiddenName_;  // empty while the file has no name of its own
    std::optional<UniqueFd> fd_;
    // Whether fd_'s open file description holds the lock (or the file system has none).
    bool locked_ = false;
    // Shares fd_'s open file description and so its lock, which outlives fd_'s close until the
    // hidden name is renamed or removed: declared after the name, it is let go of last. Made
    // only where fd_ is closed while the copy is still hidden.
    std::optional<UniqueFd> lock_;
};

}  // namespace runtime
