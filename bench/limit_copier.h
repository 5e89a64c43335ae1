// The machine's limit for the Sort's copies: a copier with the same promises and nothing else.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <vector>

namespace bench {

// How the limit copier's copies take their names, as the Sort's must on each kind of medium.
struct LimitNaming {
    // Under a hidden name renamed into place once complete, and only onto a name nothing has:
    // FUSE makes no unnamed files, nor renames that replace nothing.
    bool hidden = false;
    // So many copies at a time are put on the device (syncfs, then an fsync, which a stick's FUSE
    // driver answers by writing out its device) before any of them takes its name; none where 0.
    std::size_t flushEvery = 0;
};

// Copies the named files from one folder into another as fast as the Sort's promises allow: each
// into an unnamed file of the target folder (O_TMPFILE) that takes its name (linkat) only once it
// is complete, or into a hidden one renamed into place, with the source's permission bits and
// modification time; its bytes shared (FICLONE) where the file system can, otherwise copied in
// the kernel (copy_file_range, or sendfile between file systems that refuse it; onto FUSE a
// buffer of its largest request, written as such, serves better than sendfile). So many threads
// at once, each taking the next name and naming its copy itself, or, where copies are flushed
// before their names, the calling thread naming each batch in order after its flush. Returns the
// time taken.
double copyAtTheLimit(const QString& from, const QString& to, const std::vector<QByteArray>& names,
                      int threads, LimitNaming naming = {});

// Puts what the folder's file system holds of its files on the device, as a stick's copies are
// flushed: syncfs, then an fsync of the named file in it, which a FUSE driver (exfat-fuse,
// ntfs-3g) answers by writing out its device. Returns the time taken.
double flushStick(const QString& folder, const QByteArray& name);

}  // namespace bench
