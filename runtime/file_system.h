// Copy, move and delete by Windows-form path, for the program's commands: one object a command.
#pragma once

#include "file_operations.h"

#include <QString>

namespace runtime {

class DriveTable;

class FileSystem {
public:
    explicit FileSystem(const DriveTable& drives) : drives_(drives) {}

    // Each fails with a RuntimeError; see FileOperations for what each guarantees.
    void copy(const QString& source, const QString& target);
    // A move to another file system deletes its source in finishMoves().
    void move(const QString& source, const QString& target);
    void remove(const QString& path);
    void finishMoves();

private:
    const DriveTable& drives_;
    FileOperations operations_;
};

}  // namespace runtime
