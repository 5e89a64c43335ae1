// The take-back in two passes: first the files the command put in place are taken away (moved
// back or removed), then, once moves across file systems have deleted their copies, the files it
// put into the trash come back to their names, which are free again by then.
#include "runtime/files/sort/take_back_run.h"

#include "runtime/files/copy/file_deletion.h"
#include "runtime/files/copy/file_operations.h"
#include "runtime/files/copy/file_stamp.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/sort/sort_progress_tracker.h"
#include "runtime/files/trash/trash_can.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <utility>

namespace runtime {
namespace {

// Whether the file is there as the command left it: not written, touched or put back since. A
// file renamed into place was recorded before its rename moved its change time. Its status,
// or nothing where it is not.
std::optional<struct stat> asLeft(const FileEntry& file, const FileStamp& left,
                                  bool renamed = false)
{
    struct stat status;
    if (::fstatat(file.folder.fd(), file.name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    const FileStamp now = FileStamp::of(status);
    if (renamed ? !left.sameContents(now) : left != now) {
        return std::nullopt;
    }
    return status;
}

// What stops the take-back itself rather than refuses a file: a limit of this process or of the
// system (descriptors, memory, room), which says nothing about the file the user left.
bool stopsTheRun(const RuntimeError& error)
{
    switch (error.errnoValue()) {
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case ENOSPC:
        case EDQUOT:
            return true;
        default:
            return false;
    }
}

bool nameFree(const FileEntry& file)
{
    struct stat taken;
    return ::fstatat(file.folder.fd(), file.name.constData(), &taken, AT_SYMLINK_NOFOLLOW) != 0 &&
           errno == ENOENT;
}

}  // namespace

TakeBackRun::TakeBackRun(std::shared_ptr<const UndoLog> log) : log_(std::move(log)) {}

// False where the file is left as it is, and whatever it replaced stays in the trash.
bool TakeBackRun::takeBackPlaced(const UndoLog::Step& step, FileOperations& operations)
{
    const FileEntry placed = log_->reopen(*step.placed(), folders_);
    const std::optional<struct stat> left = asLeft(placed, step.placedStatus(), step.renamed());
    if (!left) {
        return false;
    }
    if (const std::optional<UndoLog::File> movedFrom = step.movedFrom()) {
        const FileEntry source = log_->reopen(*movedFrom, folders_);
        if (!nameFree(source)) {
            return false;
        }
        // The file looked at is the one moved, whatever takes its name meanwhile.
        operations.move(placed, source, &*left);
        return true;
    }
    removeEntry(placed);
    return true;
}

void TakeBackRun::restoreTrashed(const UndoLog::Step& step)
{
    const UndoLog::Trashed* inTrash = log_->trashed(step);
    if (inTrash == nullptr) {
        refused_.push_back(log_->shown(*step.trashedFrom()));  // deleted or replaced for good
        return;
    }
    try {
        const FileEntry trashed = log_->reopen(inTrash->file, folders_);
        const FileEntry original = log_->reopen(*step.trashedFrom(), folders_);
        if (!asLeft(trashed, inTrash->status)) {
            refused_.push_back(original.shown);
            return;
        }
        const int error = renameWithoutReplacing(trashed.folder.fd(), trashed.name.constData(),
                                                 original.folder.fd(), original.name.constData());
        if (error != 0) {
            refused_.push_back(original.shown);
            return;
        }
        // Only now: a description without its file is a line too many in the trash's list, a
        // file without one a file the desktop no longer shows.
        const FileEntry info = log_->reopenDescription(*inTrash, folders_);
        static_cast<void>(::unlinkat(info.folder.fd(), info.name.constData(), 0));
    } catch (const RuntimeError& error) {
        if (stopsTheRun(error) && !failure_) {
            failure_ = error;
        } else {
            refused_.push_back(log_->shown(*step.trashedFrom()));
        }
    }
}

bool TakeBackRun::run()
{
    const std::deque<UndoLog::Step>& steps = log_->steps();
    SortProgressTracker progress(watch_.board, watch_.cancel);
    FileOperations operations;
    operations.setWatch(&progress);
    std::vector<const UndoLog::Step*> toRestore;
    try {
        for (std::size_t done = 0; done < steps.size(); ++done) {
            const UndoLog::Step& step = steps[steps.size() - 1 - done];
            // Named before the cancel is looked at: a run cancelled here stops at this file.
            progress.beginFile(static_cast<int>(done), log_->shown(step.file()));
            progress.checkCancelled();
            bool takenAway = true;
            if (step.placed()) {
                try {
                    takenAway = takeBackPlaced(step, operations);
                } catch (const RuntimeError& error) {
                    if (stopsTheRun(error)) {
                        throw;
                    }
                    takenAway = false;
                }
                if (!takenAway) {
                    refused_.push_back(log_->shown(step.file()));
                }
            }
            if (takenAway && step.trashedFrom()) {
                toRestore.push_back(&step);
            }
            progress.endFile();
        }
    } catch (const CopyCancelled&) {
        cancelled_ = true;
    } catch (const RuntimeError& error) {
        // The files from this one on stay where the command put them, and the box says why.
        failure_ = error;
    }
    progress.beginFinishing();
    try {
        operations.finishMoves();
    } catch (const RuntimeError& error) {
        refused_.push_back(error.description());
    }
    for (const UndoLog::Step* step : toRestore) {
        restoreTrashed(*step);
    }
    return !cancelled_ && !failure_;
}

}  // namespace runtime
