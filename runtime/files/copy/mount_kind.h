// What a copy must know of the file systems at its two ends beyond what POSIX promises.
#pragma once

namespace runtime {

// Whether the file system of the open file shows every file with one mode and owner made up by
// its mount (FAT, exFAT and NTFS, in the kernel or through FUSE on a stick), rather than modes it
// stores.
bool modeMadeUpByMount(int fd);

// Whether the file system of the open file or folder may write a new name to the device before
// the data of its file, and may store a name otherwise than it was given: the kernel's FAT, exFAT
// and NTFS, which keep no journal that orders the two, and their FUSE drivers on a stick
// (exfat-fuse, ntfs-3g), which write what they like when they like. A FUSE file system of no
// device of its own (sshfs, GVFS's shares, rclone) hands each request to its server in the order
// given, a file's data before its name, and has no stick to pull: a flush there would wait on the
// server for nothing, and a listing after each batch would read GVFS's cache of the folder,
// which lags behind the names just given and would fail sorts that lost nothing.
bool storesNamesLoosely(int fd);

// Whether the folder may take two names that differ only in case for one (an ext4, f2fs or tmpfs
// folder with case folding on); also where that cannot be told.
bool foldsCase(int folderFd);

}  // namespace runtime
