// Which trash takes the files of a folder: the home trash for the home volume, the volume's own
// ($topdir/.Trash/$uid or $topdir/.Trash-$uid) for any other, made when a file first goes in.
#pragma once

#include "runtime/files/trash/trash_can.h"

#include <sys/types.h>

#include <map>
#include <memory>

namespace runtime {

// Looked up once a volume for one command.
class VolumeTrashes {
public:
    // The trash for files of the folder, or null where its volume is to have none (one in memory,
    // a read-only one, or one whose top folder cannot be had).
    TrashCan* forFolder(const OpenFolder& folder);

private:
    std::unique_ptr<TrashCan> find(const OpenFolder& folder) const;

    std::map<dev_t, std::unique_ptr<TrashCan>> found_;
};

}  // namespace runtime
