// Copies onto a file system that may write a name before the data: their data is flushed before
// any of them takes its name, with one flush for as many as are ready.
#pragma once

#include "runtime/files/copy/prepared_copy.h"

#include <QString>

#include <functional>
#include <vector>

namespace runtime {

// Puts the data of the copies that need it (CopyStage::awaitsFlush) on the device, with
// one flush for all of them, and marks the last of them as the end of a batch: the names given
// up to it are confirmed once it has its own. The copies are in the folder of the first.
// Throws RuntimeError where the device fails.
void flushBeforeNaming(const std::vector<PreparedCopy*>& copies);

namespace testing {

enum class Naming { Before, After };
// Called in the run's thread just before each copy takes its target's name and just after, with
// the target's shown path: a test can look at what is on the device then, or play a driver that
// stores another name. Set it only while no copy runs.
using NamingHook = std::function<void(Naming stage, const QString& shownTarget)>;
void setNamingHook(NamingHook hook);

}  // namespace testing

// Where a copy takes its name; a seam for tests, a no-op unless one is set.
void naming(testing::Naming stage, const QString& shownTarget);

}  // namespace runtime
