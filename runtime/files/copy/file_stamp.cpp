// A file's stamp taken from its status, and the two ways of comparing stamps.
#include "runtime/files/copy/file_stamp.h"

namespace runtime {

FileStamp FileStamp::of(const struct stat& status)
{
    return {status.st_dev,
            status.st_ino,
            status.st_size,
            status.st_mtim.tv_sec,
            status.st_ctim.tv_sec,
            static_cast<std::uint32_t>(status.st_mtim.tv_nsec),
            static_cast<std::uint32_t>(status.st_ctim.tv_nsec)};
}

bool FileStamp::sameContents(const FileStamp& now) const
{
    return device == now.device && inode == now.inode && size == now.size &&
           modifiedSeconds == now.modifiedSeconds && modifiedNanoseconds == now.modifiedNanoseconds;
}

}  // namespace runtime
