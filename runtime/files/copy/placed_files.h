// What one command has put in place, so that a later file of the same command never replaces it.
#pragma once

#include "runtime/files/folders/open_folder.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <set>
#include <utility>
#include <vector>

namespace runtime {

// Belongs to the run's thread alone. The files renamed into place and the moves' copies are known
// by their identity at once; the copies published since the last look are known by name until
// then: whatever has their names now is theirs. Most targets are free, and their copies are never
// looked up.
class PlacedFiles {
public:
    void addIdentified(const struct stat& status);
    void addNamed(const FileEntry& copy);
    // Whether the file of this status is one this command has put in place. Throws RuntimeError
    // where a copy's name cannot be looked up.
    bool contains(const struct stat& status);

private:
    std::set<std::pair<dev_t, ino_t>> identified_;
    std::vector<FileEntry> unidentified_;
};

}  // namespace runtime
