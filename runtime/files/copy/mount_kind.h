// What a copy must know of the file systems at its two ends beyond what POSIX promises.
#pragma once

namespace runtime {

// Whether the file system of the open file shows every file with one mode and owner made up by
// its mount (FAT, exFAT and NTFS, in the kernel or through FUSE on a stick), rather than modes it
// stores.
bool modeMadeUpByMount(int fd);

// Whether the file system of the open file or folder may write a new name to the device before
// the data of its file, and may store a name otherwise than it was given: the kernel's FAT, exFAT
// and NTFS, which keep no journal that orders the two, and FUSE file systems, whose drivers
// write what they like when they like (exfat-fuse, ntfs-3g, and every other).
bool storesNamesLoosely(int fd);

}  // namespace runtime
