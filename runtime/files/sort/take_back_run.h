// Taking back the last Sort or Delete: each file the command changed is put back where it was,
// if it is as the command left it.
#pragma once

#include "runtime/files/copy/undo_log.h"
#include "runtime/files/sort/sort_progress.h"

#include <QString>

#include <atomic>
#include <vector>

namespace runtime {

class TakeBackRun {
public:
    explicit TakeBackRun(const UndoLog& log);

    // Last change first: a file moved goes back to its source folder (a rename within one file
    // system, a copy across, the moved file deleted once the copy is on the disk), a copy made
    // is removed, a file put into the trash comes back to its name. A file changed since, a
    // name taken meanwhile, or a file gone for good is left alone and listed in refused(). A
    // kill at any instant leaves each file where the command put it or where it was.
    void run();
    // The files that could not be taken back, by the paths the user knows.
    const std::vector<QString>& refused() const { return refused_; }

    // As SortRun::watch: progress on the board, a stop between two files once cancel is true.
    void watch(SortProgressBoard* board, const std::atomic<bool>* cancel);
    bool cancelled() const { return cancelled_; }

private:
    bool takeBackPlaced(const UndoLog::Step& step, class FileOperations& operations);
    void restoreTrashed(const UndoLog::Step& step);

    const UndoLog& log_;
    std::vector<QString> refused_;
    SortProgressBoard* board_ = nullptr;
    const std::atomic<bool>* cancel_ = nullptr;
    bool cancelled_ = false;
};

}  // namespace runtime
