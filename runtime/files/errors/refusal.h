// What a refusal of the program's own is, where no system call failed: one number in the user's
// box stands for many of these, which the log and the tests tell apart.
#pragma once

#include <QLatin1StringView>

namespace runtime {

enum class Refusal {
    None,  // no refusal of the program's own: a system call failed, and its errno tells why
    // Paths and folders.
    NotASingleName,    // a name that is empty, "." or "..", or holds a separator or NUL
    NoFileName,        // a path that names a folder's place only
    NoSuchDrive,       // a path on a drive letter no drive has
    NotAFolder,        // a folder asked for that does not exist or is no folder
    OnNoDrive,         // a folder that no drive holds
    FolderReplaced,    // a folder renamed, deleted or swapped for a link since it was listed
    DriveNotReady,     // a drive whose volume is not mounted
    FolderUnreadable,  // a folder whose names may not be read
    // A copy's source.
    NotARegularFile,  // a folder, a FIFO, a device
    KernelFile,       // a file of the kernel's own (proc, sysfs and the like)
    SourceGivesMore,  // a file that gives more than the size it had when its copy began
    SourceShrank,     // a source that got shorter while it was read
    SourceWritten,    // a source another program wrote to during its copy
    OthersLink,       // a link that neither the user, root nor the folder's owner made
    LinkSwapped,      // a link swapped for another user's between its look and its open
    // A copy's target.
    TargetIsSource,       // the target is the source itself under another name
    TargetIsFolder,       // a folder has the target's name
    PlacedByThisCommand,  // a file this command put there has the name, maybe in another case
    NameNotKept,          // the target's file system stored another name than it was given
    HiddenCopyTaken,      // a hidden copy that another sort holds locked
    NoHiddenName,         // no hidden name for a copy kept after many tries
    DeviceTookNothing,    // a write the device took no byte of
    // A move's source before its delete.
    CopyReplaced,           // another file has the copy's name
    MovedSourceChanged,     // the source was changed since it was copied
    RenumberedCopyDiffers,  // a copy its share numbered anew no longer holds what its source holds
    SourceExchanged,        // another file took the moved source's name as it was moved
    // The program's own faults.
    StepOutOfOrder,  // a copy's steps taken out of their order
    RecordFull,      // a command's record for Ctrl+Z holds no more folders or names
    Unexpected,      // an exception of the C++ library (out of memory, say)
};

// The refusal in a few English words, for the log: "source written during its copy".
QLatin1StringView refusalText(Refusal refusal);

}  // namespace runtime
