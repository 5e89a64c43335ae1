// What the file operations compare about files, and the errors their folders give: shared by
// the layers of a copy, private to the file core.
#pragma once

#include "runtime/files/errors/runtime_error.h"

#include <QString>

#include <sys/stat.h>

namespace runtime {

// A missing folder is a path not found; any other failure keeps its own number. shown is the
// path the user knows: the folder's, or that of a file in it; call the system call that failed.
RuntimeError folderError(int errnoValue, const QString& shown, CallName call = {});

bool sameFile(const struct stat& a, const struct stat& b);

// Whether a file is still as it was when first looked at: the same file, not written to (its
// size and modification time) and not otherwise changed (its change time).
bool unchanged(const struct stat& before, const struct stat& now);

// The process's file creation mask, which the kernel applies to every new file's mode.
mode_t creationMask();

// The user the program runs as, the owner of every file it creates: the program never changes it,
// so it is asked once and not once a file.
uid_t effectiveUser();

}  // namespace runtime
