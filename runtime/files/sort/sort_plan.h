// What one Sort does, taken once at the click: the two folders, the selected files in the
// list's order, and whether they are copied or moved.
#pragma once

#include "runtime/files/folders/folder_identity.h"

#include <QString>

#include <span>
#include <vector>

namespace runtime {

enum class SortMode { Copy, Move };

// One entry of the file list as the click found it.
struct ListedFile {
    QString name;
    bool selected = false;
};

// A folder as a list showed it: its path, and which folder the list read there.
struct ListedFolder {
    QString path;  // Windows form
    FolderIdentity identity;
};

struct SortPlan {
    QString sourceFolder;        // Windows form, ending in "\"
    QString targetFolder;        // Windows form, ending in "\"
    std::vector<QString> names;  // the selected entries, in the list's order
    SortMode mode = SortMode::Copy;
    // The folders the lists read: the run works in these or not at all.
    FolderIdentity sourceIdentity;
    FolderIdentity targetIdentity;

    bool operator==(const SortPlan&) const = default;
};

// The plan for the listed files: each folder gets the folder-path rule, and only the selected
// entries are kept, in order.
SortPlan planSort(const ListedFolder& source, const ListedFolder& target,
                  std::span<const ListedFile> files, SortMode mode);

// Whether the plan moves files within one file system, where each move is an instant rename.
bool movesByRenaming(const SortPlan& plan);

}  // namespace runtime
