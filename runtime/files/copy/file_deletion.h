// Deleting files of one folder by their listed names, for the Delete command: into the trash of
// their volume where it has one, for good otherwise.
#pragma once

#include "runtime/files/copy/change_listener.h"
#include "runtime/files/folders/folder_identity.h"
#include "runtime/files/folders/open_folder.h"
#include "runtime/files/trash/trash_slots_ahead.h"
#include "runtime/files/trash/volume_trashes.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace runtime {

class DriveTable;

// Removes the file's name from its folder: of a link, the link itself, never what it leads to.
// Throws RuntimeError: 53 missing, 75 a folder, and so on.
void removeEntry(const FileEntry& file);

class FileDeletion {
public:
    // folder in Windows form, ending in "\"; listed: the folder the file list read there; names:
    // the files to delete there, in their order. Each file deleted is told to the listener, if
    // one is given. The names and the listener outlive the deletion.
    FileDeletion(const DriveTable& drives, QString folder, FolderIdentity listed,
                 const std::vector<QString>& names, ChangeListener* listener = nullptr);

    // Deletes the next of the names, or a link itself, in the folder listed. Throws
    // RuntimeError: 53 missing, 75 a folder, 76 (before anything is deleted) the folder is no
    // longer the one listed.
    void removeNext();

private:
    void open();

    const DriveTable& drives_;
    const QString folder_;
    const FolderIdentity listed_;
    const std::vector<QString>& names_;
    std::size_t next_ = 0;
    std::optional<OpenFolder> opened_;  // at the first file, once
    VolumeTrashes trashes_;
    TrashCan* trash_ = nullptr;  // the folder's, where its volume has one
    ChangeListener* const listener_;
    // The trash's places for the files, where the volume has a trash; gone before the rest.
    std::optional<TrashSlotsAhead> slots_;
};

}  // namespace runtime
