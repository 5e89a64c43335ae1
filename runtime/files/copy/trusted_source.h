// What a copy may read and how open it may be, in folders that other users can write to: links
// they made are not followed, the kernel's pseudo files are not copied, and their files do not
// arrive open to them (the kernel's pseudo files are refused by openSource).
#pragma once

#include "runtime/files/errors/unique_fd.h"
#include "runtime/files/folders/open_folder.h"

#include <sys/stat.h>

namespace runtime {

// Opens the source for reading with the flags given. A link is followed only when the user, root
// or the owner of the folder holding it made it: the rule the kernel's protected_symlinks keeps
// in sticky folders, kept in every folder, so that no one else's link leads a copy to a file only
// the user may read. Throws RuntimeError: 70 for a link made by anyone else, or what the open
// gave.
UniqueFd openTrustedSource(const FileEntry& source, int flags);

// The permission bits a copy gets: the source's own, with set-user-ID and set-group-ID left out
// (they would hand the copier's rights to whoever runs the copy); of another user's file, less
// the user's creation mask too, as `cp` without -p gives them, so that the copy the user now owns
// is not left open to its old owner.
mode_t copyMode(const struct stat& source);

}  // namespace runtime
