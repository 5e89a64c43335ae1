// Taking back the last Sort or Delete: each file the command changed is put back where it was,
// if it is as the command left it.
#pragma once

#include "runtime/files/copy/undo_log.h"
#include "runtime/files/sort/command_run.h"

#include <QString>

#include <memory>
#include <vector>

namespace runtime {

class TakeBackRun : public CommandRun {
public:
    explicit TakeBackRun(std::shared_ptr<const UndoLog> log);

    CommandKind kind() const override { return CommandKind::TakeBack; }
    // Its changes reach the lists as events: it names no folders changed.
    int files() const override { return static_cast<int>(log_->steps().size()); }

    // Last change first: a file moved goes back to its source folder (a rename within one file
    // system, a copy across, the moved file deleted once the copy is on the disk), a copy made
    // is removed, a file put into the trash comes back to its name. A file changed since, a
    // name taken meanwhile, or a file gone for good is left alone and listed in refused(). A
    // kill at any instant leaves each file where the command put it or where it was. A limit of
    // the program's own (its descriptors, memory, a full disk) stops it at that file with the
    // failure, the files from there on left where the command put them. Returns whether it went
    // through every step, whatever it refused.
    bool run() override;
    // The files that could not be taken back because they are not as the command left them.
    std::vector<QString> refused() const override { return refused_; }

private:
    bool takeBackPlaced(const UndoLog::Step& step, class FileOperations& operations);
    void restoreTrashed(const UndoLog::Step& step);

    const std::shared_ptr<const UndoLog> log_;
    UndoLog::OpenedFolders folders_;
    std::vector<QString> refused_;
};

}  // namespace runtime
