// Deleting files of one folder by their listed names, for the Delete command.
#pragma once

#include "file_operations.h"

#include <QString>

namespace runtime {

class DriveTable;

class FileDeletion {
public:
    // folder in Windows form, ending in "\".
    FileDeletion(const DriveTable& drives, QString folder);

    // Deletes the file, or a link itself. Throws RuntimeError: 53 missing, 75 a folder.
    void remove(const QString& name);

private:
    const DriveTable& drives_;
    const QString folder_;
    FileOperations operations_;
};

}  // namespace runtime
