// The log's words for each refusal.
#include "runtime/files/errors/refusal.h"

using namespace Qt::StringLiterals;

namespace runtime {

// Turns a refusal into a short English phrase by one switch whose cases return views of string
// literals, so nothing is allocated and a view stays valid as long as the program runs.
// RuntimeError's refusal constructor puts the phrase in brackets at the end of its what_ text,
// after the Russian description.
QLatin1StringView refusalText(Refusal refusal)
{
    // Without a default label, a compiler that checks switches over enums can point out an
    // enumerator added without its words.
    switch (refusal) {
        case Refusal::None:
            // The empty view stands for no phrase; RuntimeError tests for None itself, so no empty
            // brackets are added.
            return {};
        case Refusal::NotASingleName:
            return "a name that would lead out of its folder"_L1;
        case Refusal::NoFileName:
            return "a path that names no file"_L1;
        case Refusal::NoSuchDrive:
            return "no drive has that letter"_L1;
        // windowsFolderOf gives this for a path that exists but is a file too, and for one that
        // cannot be resolved.
        case Refusal::NotAFolder:
            return "no such folder"_L1;
        // When windowsFolderOf is limited to one drive, the folder may still lie on another.
        case Refusal::OnNoDrive:
            return "a folder on no drive"_L1;
        case Refusal::FolderReplaced:
            return "the folder was renamed or replaced since it was listed"_L1;
        // Also given when a folder's file system did not answer the probe in time, mounted or not.
        case Refusal::DriveNotReady:
            return "the drive is not ready"_L1;
        case Refusal::FolderUnreadable:
            return "the folder cannot be listed"_L1;
        case Refusal::NotARegularFile:
            return "not a regular file"_L1;
        case Refusal::KernelFile:
            return "a file of the kernel's own"_L1;
        case Refusal::SourceGivesMore:
            return "the source gives more than its size"_L1;
        case Refusal::SourceShrank:
            return "the source got shorter during its copy"_L1;
        case Refusal::SourceWritten:
            return "the source was written during its copy"_L1;
        case Refusal::OthersLink:
            return "another user's link"_L1;
        case Refusal::LinkSwapped:
            return "the link was swapped while it was opened"_L1;
        case Refusal::TargetIsSource:
            return "the target is the source itself"_L1;
        case Refusal::TargetIsFolder:
            return "a folder has the target's name"_L1;
        case Refusal::PlacedByThisCommand:
            return "this command put a file of that name there already"_L1;
        case Refusal::NameNotKept:
            return "the target did not keep the name"_L1;
        case Refusal::HiddenCopyTaken:
            return "another sort holds the hidden copy"_L1;
        case Refusal::NoHiddenName:
            return "no hidden name could be kept for the copy"_L1;
        case Refusal::DeviceTookNothing:
            return "the device took nothing of a write"_L1;
        case Refusal::CopyReplaced:
            return "another file took the copy's name"_L1;
        case Refusal::MovedSourceChanged:
            return "the moved source was changed since its copy"_L1;
        case Refusal::RenumberedCopyDiffers:
            return "the copy differs from its source"_L1;
        case Refusal::SourceExchanged:
            return "another file took the source's name as it was moved"_L1;
        case Refusal::StepOutOfOrder:
            return "a copy's steps out of order"_L1;
        case Refusal::RecordFull:
            return "the command's record is full"_L1;
        case Refusal::Unexpected:
            return "an unexpected exception"_L1;
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "a refusal"_L1;
}

}  // namespace runtime
