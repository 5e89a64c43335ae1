// The Sort's progress: the bytes the copies report, against the sources' sizes added up aside.
#include "runtime/files/sort/sort_progress_tracker.h"

#include "runtime/files/drives/drive_table.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/folders/open_folder.h"
#include "runtime/files/paths/name_bytes.h"
#include "runtime/files/paths/windows_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace runtime {
namespace {

// Well before the progress window's half second.
constexpr std::chrono::milliseconds kMeasureAfter(250);

// The size of a source, following a link to its file as the copy does; nothing for a file that
// is not regular or cannot be looked at, which the run meets when it gets there.
qint64 sizeOf(const OpenFolder& folder, const QString& name)
{
    struct stat status;
    if (!isSingleName(name) ||
        ::fstatat(folder.fd(), bytesOfName(name).constData(), &status, 0) != 0 ||
        !S_ISREG(status.st_mode)) {
        return 0;
    }
    return status.st_size;
}

}  // namespace

SortProgressTracker::SortProgressTracker(SortProgressBoard* board, const std::atomic<bool>* cancel)
    : board_(board), cancel_(cancel)
{
}

SortProgressTracker::~SortProgressTracker() = default;

void SortProgressTracker::measure(const DriveTable& drives, const SortPlan& plan)
{
    report([&](SortProgress& progress) { progress.files = static_cast<int>(plan.names.size()); });
    if (board_ == nullptr || movesByRenaming(plan)) {
        return;
    }
    measuring_ = std::jthread(
        [this, &drives, &plan](const std::stop_token& stop) { measureSizes(stop, drives, plan); });
}

void SortProgressTracker::measureSizes(const std::stop_token& stop, const DriveTable& drives,
                                       const SortPlan& plan)
{
    // Looking at every source while the run opens them slows the run by a few per cent, so a
    // sort that is over soon looks at none: only one that may still be going when the progress
    // window shows needs its total.
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    if (stopped.wait_for(lock, stop, kMeasureAfter, [] { return false; }) ||
        stop.stop_requested()) {
        return;
    }
    // The folder the run copies from, looked into once: a folder gone or swapped since leaves
    // the total unknown, and the run reports the fault.
    std::optional<OpenFolder> folder;
    try {
        folder.emplace(drives.toHost(plan.sourceFolder), plan.sourceIdentity);
    } catch (const RuntimeError&) {
        return;
    }
    qint64 total = 0;
    for (const QString& name : plan.names) {
        if (stop.stop_requested()) {
            return;
        }
        total += sizeOf(*folder, name);
    }
    board_->update([total](SortProgress& progress) {
        progress.bytesTotal = total;
        progress.bytesDone = std::min(progress.bytesDone, total);
    });
}

void SortProgressTracker::checkCancelled() const
{
    if (stopRequested()) {
        throw CopyCancelled();
    }
}

void SortProgressTracker::beginFile(int index, const QString& name)
{
    fileBytes_ = 0;
    report([&](SortProgress& progress) {
        progress.file = index + 1;
        progress.name = name;
    });
}

void SortProgressTracker::endFile()
{
    doneBefore_ += fileBytes_;
    fileBytes_ = 0;
    report([](SortProgress& progress) { progress.filesDone = progress.file; });
}

void SortProgressTracker::beginFinishing()
{
    report([](SortProgress& progress) { progress.finishing = true; });
}

void SortProgressTracker::copied(qint64 bytes)
{
    fileBytes_ = bytes;
    report([](SortProgress&) {});
}

bool SortProgressTracker::stopRequested() const
{
    return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
}

// Each report carries the bytes done; a file that grew since it was measured must not carry
// the whole past its total.
template <typename Change>
void SortProgressTracker::report(Change&& change)
{
    if (board_ == nullptr) {
        return;
    }
    const qint64 done = doneBefore_ + fileBytes_;
    board_->update([&](SortProgress& progress) {
        change(progress);
        progress.bytesDone = progress.bytesTotal >= 0 ? std::min(done, progress.bytesTotal) : done;
    });
}

}  // namespace runtime
