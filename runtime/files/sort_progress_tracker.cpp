// The Sort's progress from its files' sizes, looked at once before the first file.
#include "sort_progress_tracker.h"

#include "drive_table.h"
#include "runtime_error.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace runtime {
namespace {

// Keeps one progress value and hands all of it to the sink as the run goes on. measure comes first
// and stores one size per name in the plan's order, which copied and endFile look up by the
// current file's place. Where the sizes stay empty, as for a move within one device, only the file
// counts advance.
std::optional<dev_t> deviceOf(const DriveTable& drives, const QString& windowsPath)
{
    try {
        struct stat status;
        if (::stat(drives.toHost(windowsPath).native.constData(), &status) == 0) {
            return status.st_dev;
        }
    } catch (const RuntimeError&) {
        // The run reports the folder's fault itself.
    }
    return std::nullopt;
}

// A file that can't be looked at, or isn't regular, still yields 0, so that each name keeps its
// slot in sizes_.
qint64 sizeOf(const DriveTable& drives, const QString& windowsPath)
{
    try {
        struct stat status;
        if (::stat(drives.toHost(windowsPath).native.constData(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            return status.st_size;
        }
    } catch (const RuntimeError&) {
        // The run reports the file's fault itself.
    }
    return 0;
}

}  // namespace

SortProgressTracker::SortProgressTracker(SortProgressSink sink, const std::atomic<bool>* cancel)
    : sink_(std::move(sink)), cancel_(cancel)
{
}

void SortProgressTracker::measure(const DriveTable& drives, const SortPlan& plan)
{
    progress_.files = static_cast<int>(plan.names.size());
    if (!sink_) {
        return;
    }
    if (plan.mode == SortMode::Move) {
        const std::optional<dev_t> from = deviceOf(drives, plan.sourceFolder);
        // Two failed lookups would compare equal, so the first must have succeeded.
        if (from && from == deviceOf(drives, plan.targetFolder)) {
            return;
        }
    }
    sizes_.reserve(plan.names.size());
    progress_.bytesTotal = 0;
    for (const QString& name : plan.names) {
        sizes_.push_back(sizeOf(drives, plan.sourceFolder + name));
        progress_.bytesTotal += sizes_.back();
    }
    report();
}

void SortProgressTracker::checkCancelled() const
{
    if (stopRequested()) {
        throw CopyCancelled();
    }
}

void SortProgressTracker::beginFile(int index, const QString& name)
{
    progress_.file = index + 1;
    progress_.name = name;
    progress_.bytesDone = doneBefore_;
    report();
}

void SortProgressTracker::endFile()
{
    if (!sizes_.empty()) {
        // Adds the measured size, not the bytes copied: a file measured at 100 that shrank to 80
        // still brings the sum to 100.
        doneBefore_ += sizes_[static_cast<std::size_t>(progress_.file - 1)];
        progress_.bytesDone = doneBefore_;
    }
    progress_.filesDone = progress_.file;
    report();
}

void SortProgressTracker::beginFinishing()
{
    progress_.finishing = true;
    report();
}

// A file that grew since it was measured counts no more than it was measured at, so the whole
// never passes its total.
void SortProgressTracker::copied(qint64 bytes)
{
    // Before the first beginFile the index below would be -1.
    if (sizes_.empty() || progress_.file == 0) {
        return;
    }
    // With sizes 100 and 50, 70 bytes reported for the second file give 100 + 50 = 150.
    progress_.bytesDone =
        doneBefore_ + std::min(bytes, sizes_[static_cast<std::size_t>(progress_.file - 1)]);
    report();
}

bool SortProgressTracker::stopRequested() const
{
    // Relaxed order is enough, as the flag announces no other data.
    return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
}

void SortProgressTracker::report() const
{
    if (sink_) {
        sink_(progress_);
    }
}

}  // namespace runtime
