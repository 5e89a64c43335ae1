// The names given to copies on file systems that may store a name otherwise than given, and the
// look at their folders that confirms them.
#pragma once

#include "runtime/files/folders/open_folder.h"

#include <sys/stat.h>

#include <vector>

namespace runtime {

// A driver that cannot store a name may store another without a word (FAT drops a trailing dot
// and a trailing space, and finds the file by either name): only the folder's listing tells. A
// look at each name (a stat or statx by name) cannot: it finds the copy by the name given,
// whatever the driver stored. One listing serves every name given since the last, so a sort onto
// a stick reads its folder once a batch of names, not once a file; it costs the driver a few
// requests (three or four for 2000 names), where each copy costs it about ten. A listing for
// several batches would leave the names of the later ones given before a lost name is found,
// and each of them to be taken back again, for nothing a sort would notice. Belongs to the run's
// thread.
class NameConfirmation {
public:
    // The copy, whose status is given, has just been given the target's name.
    void add(const FileEntry& target, const struct stat& copy);
    // Looks for each name added since the last call in its folder's listing, and forgets them.
    // The first one missing is a failed copy: the copy is removed from under whatever name it
    // has, and RuntimeError 75 thrown. A folder that cannot be listed (write and search rights
    // only) is taken at its word.
    void confirm();

private:
    struct Named {
        FileEntry target;
        struct stat copy;
    };
    std::vector<Named> named_;
};

}  // namespace runtime
