// Carrying out one Delete: the selected files of the listed folder, in the list's order, each
// into its volume's trash where it has one, up to the first failure.
#pragma once

#include "runtime/files/folders/folder_identity.h"
#include "runtime/files/sort/command_run.h"

#include <QString>

#include <vector>

namespace runtime {

class DriveTable;

class DeleteRun : public CommandRun {
public:
    // folder in Windows form, ending in "\"; listed: the folder the file list read there; names:
    // the files to delete, in the list's order. The drive table outlives the run.
    DeleteRun(const DriveTable& drives, QString folder, FolderIdentity listed,
              std::vector<QString> names);

    CommandKind kind() const override { return CommandKind::Delete; }
    int files() const override { return static_cast<int>(names_.size()); }
    // The folder, which loses as many files as are deleted.
    FoldersChanged foldersChanged() const override;

    // Deletes the files in order and stops at the first that cannot be deleted (the failure,
    // as FileDeletion::removeNext throws it) or at a cancel; those before it stay deleted.
    bool run() override;

private:
    const DriveTable& drives_;
    const QString folder_;
    const FolderIdentity listed_;
    const std::vector<QString> names_;
};

}  // namespace runtime
