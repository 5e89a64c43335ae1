// What tells whether a file is still as a command left it: which file it is, its size and its
// times. A record of a command keeps this much of a file's status, not the whole of it.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace runtime {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t changedSeconds = 0;
    std::uint32_t modifiedNanoseconds = 0;
    std::uint32_t changedNanoseconds = 0;

    static FileStamp of(const struct stat& status);

    // The same file with the same size and modification time: not written to since.
    bool sameContents(const FileStamp& now) const;
    // Equal stamps: the same contents, and not otherwise changed either (the change time).
    bool operator==(const FileStamp&) const = default;
};

}  // namespace runtime
