// The threads that make copies ahead, and their slots.
#include "runtime/files/sort/copies_ahead.h"

#include "runtime/files/copy/copy_watch.h"
#include "runtime/files/copy/naming_flush.h"
#include "runtime/files/drives/file_system_kinds.h"
#include "runtime/files/sort/sort_progress_tracker.h"

#include <QSet>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace runtime {
namespace {

constexpr std::chrono::milliseconds kReportInterval(100);
// How long the first copy of a batch onto a stick waits for more to share its flush.
constexpr std::chrono::milliseconds kBatchWait(1000);

// The most copies one flush onto a stick covers. Each holds two descriptors while it waits for
// its name, so they may take half the process's descriptors, never more than 256 copies: a
// stick's flush costs a round trip to its device, and at 64 names a flush the flushes still
// cost a small copy's time again.
std::size_t batchLimit()
{
    static const std::size_t limit = [] {
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) != 0) {
            return std::size_t{1};
        }
        return static_cast<std::size_t>(std::clamp<rlim_t>(files.rlim_cur / 4, 1, 256));
    }();
    return limit;
}

// Whether no two of the names are one to a folder that ignores case, as far as Unicode's case
// folding tells: then no copy of the plan can take the name of another.
bool differBeyondCase(const std::vector<QString>& names)
{
    QSet<QString> folded;
    folded.reserve(qsizetype(names.size()));
    for (const QString& name : names) {
        const QString key = name.toCaseFolded();
        if (folded.contains(key)) {
            return false;
        }
        folded.insert(key);
    }
    return true;
}

}  // namespace

// What a thread hands over for a file: its copy, or why there is none.
struct CopiesAhead::Made {
    std::unique_ptr<PreparedCopy> copy;
    std::optional<RuntimeError> failure;
    bool cancelled = false;
};

struct CopiesAhead::Slot {
    // Under CopiesAhead::mutex_: put there by the thread that made it, taken out by the run.
    std::optional<Made> made;
    // No lock: the bytes copied so far, told by the copying thread, read by the run as it waits.
    std::atomic<qint64> bytes = 0;
};

// A copy made ahead tells its slot how far it got, and stops when the run is cancelled or is
// over.
class CopiesAhead::SlotWatch : public CopyWatch {
public:
    SlotWatch(const CopiesAhead& ahead, Slot& slot) : ahead_(ahead), slot_(slot) {}
    void copied(qint64 bytes) override { slot_.bytes.store(bytes, std::memory_order_relaxed); }
    bool stopRequested() const override
    {
        return ahead_.abandoned_.load(std::memory_order_relaxed) ||
               ahead_.progress_.stopRequested();
    }

private:
    const CopiesAhead& ahead_;
    Slot& slot_;
};

CopiesAhead::CopiesAhead(const CopyMaker& maker, const OpenFolder& source, const OpenFolder& target,
                         const SortPlan& plan, int inFlight, const SortProgressTracker& progress)
    : maker_(maker),
      source_(source),
      target_(target),
      plan_(plan),
      progress_(progress),
      namesAsMade_(plan.mode == SortMode::Copy &&
                   (!foldsCase(target.fd()) || namesDifferBeyondCase())),
      end_(plan.names.size())
{
    for (std::size_t i = 0; i < std::min(kFilesAhead, plan.names.size()); ++i) {
        slots_.push_back(std::make_unique<Slot>());
    }
    // Threads already going wait for room that no run will make: a failure to start the next
    // one stops them before it reaches the caller.
    try {
        for (int i = 0; i < inFlight; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    } catch (...) {
        stop();
        throw;
    }
}

CopiesAhead::~CopiesAhead()
{
    stop();
}

void CopiesAhead::stop()
{
    abandoned_.store(true, std::memory_order_relaxed);
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    threads_.clear();  // joins
    for (const std::unique_ptr<Slot>& slot : slots_) {
        if (slot->made && slot->made->copy) {
            maker_.withdraw(*slot->made->copy);
        }
    }
}

void CopiesAhead::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!stopping_ && next_ < end_ && next_ >= taken_ + slots_.size()) {
            ++threadsWaiting_;
            room_.wait(lock);
            --threadsWaiting_;
        }
        if (stopping_ || next_ >= end_) {
            return;
        }
        const std::size_t index = next_++;
        Slot& slot = *slots_[index % slots_.size()];
        lock.unlock();
        Made made = make(index, slot);
        lock.lock();
        // A failure ends the run at this file: nothing after it is started.
        if (made.failure || made.cancelled) {
            end_ = std::min(end_, index + 1);
        }
        slot.made = std::move(made);
        // Woken with the lock given up: woken under it, the run would only wait for it again.
        if (awaited_ == index) {
            lock.unlock();
            made_.notify_one();
            lock.lock();
        }
    }
}

// Told once, by the first to ask, as only copies that cannot be unnamed or a folder that ignores
// case need it: a look at every name costs a sort of tens of thousands of files a few percent.
bool CopiesAhead::namesDifferBeyondCase() const
{
    std::call_once(foldedOnce_, [this] { namesDifferBeyondCase_ = differBeyondCase(plan_.names); });
    return namesDifferBeyondCase_;
}

// In the thread, unlocked: it touches nothing shared but the slot's bytes.
CopiesAhead::Made CopiesAhead::make(std::size_t index, Slot& slot) const
{
    SlotWatch watch(*this, slot);
    const QString& name = plan_.names[index];
    Made made;
    try {
        const FileEntry from = FileEntry::in(source_, plan_.sourceFolder, name);
        const FileEntry to = FileEntry::in(target_, plan_.targetFolder, name);
        made.copy = maker_.make(
            from, to, plan_.mode == SortMode::Move ? Transfer::Move : Transfer::Copy, &watch);
        if (namesAsMade_) {
            maker_.nameIfFree(*made.copy,
                              !made.copy->pending->isUnnamed() && namesDifferBeyondCase());
        }
    } catch (const RuntimeError& error) {
        made.failure = error;
    } catch (const CopyCancelled&) {
        made.cancelled = true;
    } catch (const std::exception& error) {
        made.failure = RuntimeError(ErrorNumber::Internal, QString::fromLocal8Bit(error.what()),
                                    Refusal::Unexpected);
    }
    return made;
}

std::unique_ptr<PreparedCopy> CopiesAhead::take(std::size_t index, SortProgressTracker& progress)
{
    if (!flushed_.empty()) {
        // Its bytes were told with the first of its batch.
        std::unique_ptr<PreparedCopy> copy = std::move(flushed_.front());
        flushed_.pop_front();
        return copy;
    }
    Slot& slot = *slots_[index % slots_.size()];
    std::unique_lock lock(mutex_);
    while (!slot.made) {
        awaited_ = awaitedAfter(index);
        made_.wait_for(lock, kReportInterval);
        awaited_ = kNone;
        progress.copied(slot.bytes.load(std::memory_order_relaxed));
    }
    qint64 copied = 0;
    Made made = takeOut(index, lock, copied);
    lock.unlock();
    if (made.failure) {
        throw *made.failure;
    }
    if (made.cancelled) {
        throw CopyCancelled();
    }
    progress.copied(copied);
    if (made.copy->stage.awaitsFlush()) {
        takeBatchAfter(index, *made.copy, copied, progress);
    }
    return std::move(made.copy);
}

// Woken once the threads have made about a copy each, not for every copy: the run would
// otherwise wake for nearly every file, and each wake-up costs both sides system calls. The file
// awaited is the last of those that is started but not yet made, whose slot is sure to fill; the
// file wanted is one such.
std::size_t CopiesAhead::awaitedAfter(std::size_t wanted) const
{
    // Not started yet, for want of room or at the very start: no later file is, and this one
    // will be, since a failure before it reaches the run first.
    if (next_ <= wanted) {
        return wanted;
    }
    std::size_t last = std::min(wanted + threads_.size() - 1, next_ - 1);
    while (last > wanted && slots_[last % slots_.size()]->made) {
        --last;
    }
    return last;
}

// The copies after the first are taken as they are made, for as long as the batch may wait: each
// flush of a stick costs a round trip to its device, while the names waiting for it cost nothing.
// A copy that failed is left for its own turn. Their bytes count as the first's, the file the
// window shows meanwhile.
void CopiesAhead::takeBatchAfter(std::size_t first, PreparedCopy& copy, qint64 copied,
                                 SortProgressTracker& progress)
{
    std::vector<PreparedCopy*> batch{&copy};
    const auto until = std::chrono::steady_clock::now() + kBatchWait;
    const std::size_t end = std::min(plan_.names.size(), first + batchLimit());
    std::unique_lock lock(mutex_);
    for (std::size_t index = first + 1; index < end; ++index) {
        Slot& slot = *slots_[index % slots_.size()];
        while (!slot.made && std::chrono::steady_clock::now() < until) {
            awaited_ = index;
            made_.wait_until(lock,
                             std::min(until, std::chrono::steady_clock::now() + kReportInterval));
            awaited_ = kNone;
            progress.copied(copied + slot.bytes.load(std::memory_order_relaxed));
        }
        if (!slot.made || slot.made->failure || slot.made->cancelled) {
            break;
        }
        qint64 bytes = 0;
        Made made = takeOut(index, lock, bytes);
        copied += bytes;
        batch.push_back(made.copy.get());
        flushed_.push_back(std::move(made.copy));
    }
    lock.unlock();
    progress.copied(copied);
    flushBeforeNaming(batch);
}

// Under the lock, which it may give up: the slot's copy made, and its bytes.
CopiesAhead::Made CopiesAhead::takeOut(std::size_t index, std::unique_lock<std::mutex>& lock,
                                       qint64& copied)
{
    Slot& slot = *slots_[index % slots_.size()];
    copied = slot.bytes.load(std::memory_order_relaxed);
    Made made = std::move(*slot.made);
    slot.made.reset();
    slot.bytes.store(0, std::memory_order_relaxed);
    taken_ = index + 1;
    // Threads that ran out of room start again once half of it is free, not at every file.
    const bool wake = threadsWaiting_ > 0 && next_ + slots_.size() / 2 <= taken_ + slots_.size();
    if (wake) {
        lock.unlock();
        room_.notify_all();
        lock.lock();
    }
    return made;
}

bool namesInBatches(const SortPlan& plan, const OpenFolder& target)
{
    return plan.names.size() > 1 && !movesByRenaming(plan) &&
           fileSystemOf(target.fd()).keepsNamesLoosely();
}

}  // namespace runtime
