// How far a Sort has got, as a plain value its run hands to whoever shows it.
#pragma once

#include <QString>

#include <mutex>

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

// Where a run leaves its progress for another thread to look at when it likes: a run reports
// after every file and every piece, far more often than anyone can read, so the report is a
// value under a lock rather than a message each time.
class SortProgressBoard {
public:
    SortProgress snapshot() const
    {
        const std::lock_guard lock(mutex_);
        return progress_;
    }

    template <typename Change>
    void update(Change&& change)
    {
        const std::lock_guard lock(mutex_);
        change(progress_);
    }

private:
    mutable std::mutex mutex_;
    SortProgress progress_;
};

}  // namespace runtime
