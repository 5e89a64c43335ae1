// A copy's source, open and guarded from the first byte read to its delete: under a read lease
// where the kernel's word counts, otherwise compared with its copy.
#pragma once

#include "runtime/files/copy/data_copy.h"
#include "runtime/files/copy/source_lease.h"
#include "runtime/files/drives/file_system_kinds.h"
#include "runtime/files/errors/unique_fd.h"
#include "runtime/files/folders/open_folder.h"

#include <sys/stat.h>

namespace runtime {

// How a copy knows that no other program wrote to its source while it was read, and a move that
// none did before the source is deleted. File times cannot tell: many file systems keep them to
// the second (ext4 with small inodes) or to two (FAT), and a rewrite of the same size within that
// leaves size and times as they were. So:
// - Where the kernel grants one (to the file's owner) and it counts (on local file systems: see
//   FileSystemKind::seesEveryLease), a read lease is taken before the first byte is read
//   (SourceLease): no program has the file open for writing then, and any that opens it so breaks
//   the lease. It costs a few system calls a file, and the writer waits only while the lease is
//   given up. A move keeps its source open under its lease until the delete, so a write in between
//   is seen too.
// - Otherwise (another user's file, a FUSE or network file system, a writer that has the file
//   open already), the copy is read back and compared with the source before it is published,
//   and again before a moved source is deleted: that costs reading both once more each time. The
//   source is read through a descriptor opened for the comparison, so that a FUSE file system
//   reads it anew rather than from the pages the copy left.
// The times are compared in both cases: they still tell a touch, a chmod or a file put in the
// source's place. Any thread may open, check and close its own sources.
struct OpenSource {
    UniqueFd fd;
    struct stat status;  // of the file itself, through a link
    SourceLease lease;   // ended before fd closes: it is declared after it
};

// Opens a regular file (through a link: the file it leads to) for reading, under a lease where
// one is to be had and counts. Throws RuntimeError: 53 missing, 75 not a regular file or one of
// the kernel's own (proc, sysfs and the like: their files report a size that says nothing of what
// reading them gives, up to the whole address space of a process), and so on.
OpenSource openSource(const FileEntry& source, const FileSystemKinds& fileSystems);
// Closes the source, which ends its lease.
void closeSource(OpenSource& source, const QString& shown);
// Throws RuntimeError 75 unless the source is as it was opened: a copy of a source written to
// while it was read holds no version of it.
void confirmUnwritten(const OpenSource& source, const CopyEnds& ends);
// A moved source's own entry (of a link, the link itself), which must be a file or a link.
struct stat movedEntry(const FileEntry& source);

}  // namespace runtime
