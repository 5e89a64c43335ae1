// What the file operations compare about files, and the errors their folders give: shared by
// the layers of a copy, private to the file core.
#pragma once

#include "host_path.h"
#include "runtime_error.h"

#include <QByteArray>

#include <sys/stat.h>

namespace runtime {

// The target's folder, as a descriptor that the operations keep open, and the target's name in
// it: every step of one copy works on the same folder, whatever happens to its path meanwhile.
struct TargetFolder {
    int fd;
    QByteArray name;
};

// A missing target folder is a path not found; any other failure keeps its own number.
RuntimeError targetFolderError(int errnoValue, const HostPath& target);

bool sameFile(const struct stat& a, const struct stat& b);

// Whether a file is still as it was when first looked at: the same file, not written to (its
// size and modification time) and not otherwise changed (its change time).
bool unchanged(const struct stat& before, const struct stat& now);

// The process's file creation mask, which the kernel applies to every new file's mode.
mode_t creationMask();

}  // namespace runtime
