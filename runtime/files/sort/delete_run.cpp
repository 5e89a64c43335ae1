// The Delete's run over one deletion, so that the folder is opened, and checked to be the one
// listed, once for all its files.
#include "runtime/files/sort/delete_run.h"

#include "runtime/files/copy/file_deletion.h"
#include "runtime/files/sort/sort_progress_tracker.h"

#include <utility>

namespace runtime {

DeleteRun::DeleteRun(const DriveTable& drives, QString folder, FolderIdentity listed,
                     std::vector<QString> names)
    : drives_(drives), folder_(std::move(folder)), listed_(listed), names_(std::move(names))
{
}

FoldersChanged DeleteRun::foldersChanged() const
{
    return {{folder_}, names_.size()};
}

bool DeleteRun::run()
{
    SortProgressTracker progress(watch_.board, watch_.cancel);
    FileDeletion deletion(drives_, folder_, listed_, names_, watch_.listener);
    try {
        for (std::size_t index = 0; index < names_.size(); ++index) {
            // Named before the cancel is looked at: a run cancelled here stops at this file.
            progress.beginFile(static_cast<int>(index), names_[index]);
            progress.checkCancelled();
            deletion.removeNext();
            progress.endFile();
        }
    } catch (const RuntimeError& error) {
        failure_ = error;
    } catch (const CopyCancelled&) {
        cancelled_ = true;
    }
    return !failure_ && !cancelled_;
}

}  // namespace runtime
