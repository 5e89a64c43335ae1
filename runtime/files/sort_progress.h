// How far a Sort has got, as a plain value its run hands to whoever shows it.
#pragma once

#include <QString>

#include <functional>

namespace runtime {

struct SortProgress {
    QString name;            // the file being sorted
    int file = 0;            // its place among the plan's files, from 1; 0 before the first
    int files = 0;           // the plan's files
    qint64 bytesDone = 0;    // of the whole sort
    qint64 bytesTotal = -1;  // of the whole sort; -1 where the files are renamed and count as files
    int filesDone = 0;
    bool finishing = false;  // the copies of moves are being flushed and their sources deleted

    bool operator==(const SortProgress&) const = default;
};

// Where a run reports, in the thread it runs in.
using SortProgressSink = std::function<void(const SortProgress&)>;

}  // namespace runtime
