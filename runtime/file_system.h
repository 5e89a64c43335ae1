// Copy, move and delete by Windows-form path, for the program's commands.
#pragma once

#include <QString>

namespace runtime {

class DriveTable;

class FileSystem {
public:
    explicit FileSystem(const DriveTable& drives) : drives_(drives) {}

    // Each fails with a RuntimeError; see file_operations.h for what each guarantees.
    void copy(const QString& source, const QString& target) const;
    void move(const QString& source, const QString& target) const;
    void remove(const QString& path) const;

private:
    const DriveTable& drives_;
};

}  // namespace runtime
