// What one Sort does, taken once at the click: the two folders, the selected files in the
// list's order, and whether they are copied or moved.
#pragma once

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

struct SortPlan {
    QString sourceFolder;        // Windows form, ending in "\"
    QString targetFolder;        // Windows form, ending in "\"
    std::vector<QString> names;  // the selected entries, in the list's order
    SortMode mode = SortMode::Copy;

    bool operator==(const SortPlan&) const = default;
};

// The plan for the listed files: each folder gets the folder-path rule, and only the selected
// entries are kept, in order.
SortPlan planSort(const QString& sourceFolder, const QString& targetFolder,
                  std::span<const ListedFile> files, SortMode mode);

}  // namespace runtime
