// What one command has put in place, so that a later file of the same command never replaces it.
#pragma once

#include "runtime/files/copy/recorded_names.h"
#include "runtime/files/folders/folder_identity.h"
#include "runtime/files/folders/open_folder.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace runtime {

// Belongs to the run's thread alone. The files renamed into place and the moves' copies are known
// by their identity at once; the copies published since the last look are known by name until
// then: whatever has their names now is theirs. Most targets are free, and their copies are never
// looked up. Their names are kept too, case-folded: a file system that ignores case may give each
// spelling of a name a number of its own (exFAT and NTFS through FUSE, SMB), and only the names
// tell there that "photo.jpg" is the "Photo.JPG" just sorted. They too are folded only should a
// later name be taken. Until then each file costs its identity, its name's bytes and two small
// numbers: a sort of 50 000 files keeps them all.
class PlacedFiles {
public:
    // The file put in place under target's name, of this status: known by its identity.
    void addIdentified(const FileEntry& target, const struct stat& status);
    // A copy published under target's name, looked up only should a later name be taken.
    void addNamed(const FileEntry& target);
    // Whether the file of this status, found under target's name, is one this command has put in
    // place: the same file, or under a name that differs from target's only in case in a folder
    // that does not keep the two apart. Throws RuntimeError where a copy's name cannot be looked
    // up.
    bool contains(const FileEntry& target, const struct stat& status);

private:
    struct FoldedName {
        dev_t device;  // the folder's
        ino_t folder;
        QString folded;
        bool operator<(const FoldedName& other) const
        {
            return std::tie(device, folder, folded) <
                   std::tie(other.device, other.folder, other.folded);
        }
    };
    // A name as put in place: the folder by its place in folders_, the name in placedNames_.
    struct PlacedName {
        std::uint32_t folder;
        RecordedNames::Number name;
    };
    static FoldedName foldedName(FolderIdentity folder, const QByteArray& name);
    void addName(const FileEntry& target);
    bool spelledOtherwise(const FileEntry& target);

    std::set<std::pair<dev_t, ino_t>> identified_;
    std::vector<std::pair<dev_t, ino_t>> identifiedSince_;  // not yet in identified_
    std::vector<FileEntry> unidentified_;
    std::vector<FolderIdentity> folders_;  // the few folders the command put files in
    RecordedNames placedNames_;
    std::vector<PlacedName> unfolded_;
    std::map<FoldedName, QByteArray> names_;  // the exact name each folded one was put in place as
};

}  // namespace runtime
