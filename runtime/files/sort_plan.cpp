// Turning the list as it stands into the Sort's plan.
#include "sort_plan.h"

#include "windows_path.h"

namespace runtime {

SortPlan planSort(const QString& sourceFolder, const QString& targetFolder,
                  std::span<const ListedFile> files, SortMode mode)
{
    SortPlan plan{withSeparator(sourceFolder), withSeparator(targetFolder), {}, mode};
    for (const ListedFile& file : files) {
        if (file.selected) {
            plan.names.push_back(file.name);
        }
    }
    return plan;
}

}  // namespace runtime
