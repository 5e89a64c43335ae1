// The machine's limit for the Sort's copies: a copier with the same promises and nothing else.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace bench {

// Copies the named files from one folder into another as fast as the Sort's promises allow: each
// into an unnamed file of the target folder (O_TMPFILE) that takes its name (linkat) only once it
// is complete, with the source's permission bits and modification time; its bytes shared
// (FICLONE) where the file system can, otherwise copied in the kernel (copy_file_range). So many
// threads at once, each taking the next name and naming its copy itself. Returns the time taken.
double copyAtTheLimit(const QString& from, const QString& to, const std::vector<QByteArray>& names,
                      int threads);

}  // namespace bench
