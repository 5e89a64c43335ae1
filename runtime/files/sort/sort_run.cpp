// The Sort's run over one set of file operations, so that moves across file systems share one
// flush at the end, in the two folders the lists read.
#include "runtime/files/sort/sort_run.h"

#include "runtime/files/copy/file_operations.h"
#include "runtime/files/copy/pending_copy.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/folders/open_folder.h"
#include "runtime/files/sort/copies_ahead.h"
#include "runtime/files/sort/copy_device_policy.h"
#include "runtime/files/sort/sort_progress_tracker.h"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace runtime {

SortRun::SortRun(const DriveTable& drives, SortPlan plan) : drives_(drives), plan_(std::move(plan))
{
}

FoldersChanged SortRun::foldersChanged() const
{
    FoldersChanged changed{{plan_.targetFolder}, plan_.names.size()};
    if (plan_.mode == SortMode::Move && plan_.sourceFolder != plan_.targetFolder) {
        changed.folders.push_back(plan_.sourceFolder);
    }
    return changed;
}

namespace {

// Names the copy made ahead of the file; false where the disk had no room for it, which leaves
// nothing of it anywhere.
bool publishMadeAhead(CopiesAhead& ahead, FileOperations& operations, std::size_t index,
                      SortProgressTracker& progress)
{
    try {
        operations.publish(ahead.take(index, progress));
        return true;
    } catch (const RuntimeError& error) {
        if (error.number() != ErrorNumber::DiskFull) {
            throw;
        }
        return false;
    }
}

// Where no thread is to be had, the folder is rid of its leftovers at once.
std::jthread removeLeftoversBeside(const OpenFolder& folder)
{
    try {
        return std::jthread([&folder] { PendingCopy::removeLeftovers(folder); });
    } catch (const std::system_error&) {
        PendingCopy::removeLeftovers(folder);
        return {};
    }
}

}  // namespace

bool SortRun::run()
{
    if (plan_.names.empty()) {
        return true;
    }
    SortProgressTracker progress(watch_.board, watch_.cancel);
    FileOperations operations;
    operations.setWatch(&progress);
    operations.setListener(watch_.listener);
    progress.measure(drives_, plan_);
    const auto keepFirst = [this](const RuntimeError& error) {
        if (!failure_) {
            failure_ = error;
        }
    };
    // Each opened once, and only if it is still the folder listed: a folder renamed or swapped
    // for a link since leads the sort nowhere else.
    std::optional<OpenFolder> source;
    std::optional<OpenFolder> target;
    // Copies made ahead in parallel, and named in the plan's order, or as they are made where the
    // name is free and nothing else must come first: the result is that of the copies one after
    // the other. Dropped before the folders, which its threads use.
    std::optional<CopiesAhead> ahead;
    // A source folder that is not the target is rid of leftovers beside the sort, which makes no
    // hidden file there: a folder sorted from may hold thousands of names, whose listing the
    // copies need not wait for. Joined before the folders close.
    std::jthread tidyingSource;
    try {
        source.emplace(drives_.toHost(plan_.sourceFolder), plan_.sourceIdentity);
        target.emplace(drives_.toHost(plan_.targetFolder), plan_.targetIdentity);
        // Moves by renames make no copy that would rid the target of leftovers first.
        operations.copyMaker().removeLeftoversOnce(*target);
        if (source->identity() != target->identity()) {
            tidyingSource = removeLeftoversBeside(*source);
        } else {
            operations.copyMaker().removeLeftoversOnce(*source);
        }
        if (const int inFlight = copiesInFlight(plan_, *source, *target);
            inFlight > 1 || namesInBatches(plan_, *target)) {
            try {
                ahead.emplace(operations.copyMaker(), *source, *target, plan_, inFlight, progress);
            } catch (const std::system_error&) {
                // No thread to spare (the system's limit on them reached): the files go one at a
                // time, as they would on a single processor.
            }
        }
        for (std::size_t index = 0; index < plan_.names.size(); ++index) {
            const QString& name = plan_.names[index];
            // Named before the cancel is looked at: a run cancelled here stops at this file.
            progress.beginFile(static_cast<int>(index), name);
            progress.checkCancelled();
            if (ahead && !publishMadeAhead(*ahead, operations, index, progress)) {
                // The copies made ahead took room this one needed: they give it back, and the
                // rest goes one file at a time, as far as a sort one file at a time would get.
                ahead.reset();
            }
            if (!ahead) {
                const FileEntry from = FileEntry::in(*source, plan_.sourceFolder, name);
                const FileEntry to = FileEntry::in(*target, plan_.targetFolder, name);
                if (plan_.mode == SortMode::Move) {
                    operations.move(from, to);
                } else {
                    operations.copy(from, to);
                }
            }
            progress.endFile();
        }
    } catch (const RuntimeError& error) {
        keepFirst(error);
    } catch (const CopyCancelled&) {
        cancelled_ = true;
    }
    // What was made ahead of a failure or a cancel is dropped before the moves are finished.
    ahead.reset();
    progress.beginFinishing();
    try {
        operations.finishMoves();
    } catch (const RuntimeError& error) {
        keepFirst(error);
    }
    return !failure_ && !cancelled_;
}

}  // namespace runtime
