// Turning the list as it stands into the Sort's plan.
#include "runtime/files/sort/sort_plan.h"

#include "runtime/files/paths/windows_path.h"

namespace runtime {

// Copies the paths, identities, mode and selected names out of the lists, so that later changes to
// them don't reach the plan; movesByRenaming then decides from the plan alone.
SortPlan planSort(const ListedFolder& source, const ListedFolder& target,
                  std::span<const ListedFile> files, SortMode mode)
{
    SortPlan plan{withSeparator(source.path),
                  withSeparator(target.path),
                  {},
                  mode,
                  source.identity,
                  target.identity};
    for (const ListedFile& file : files) {
        if (file.selected) {
            plan.names.push_back(file.name);
        }
    }
    return plan;
}

bool movesByRenaming(const SortPlan& plan)
{
    // A rename can't cross file systems, so both folders must share a device number.
    return plan.mode == SortMode::Move && plan.sourceIdentity.device == plan.targetIdentity.device;
}

}  // namespace runtime
