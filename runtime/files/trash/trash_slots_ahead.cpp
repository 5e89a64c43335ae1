// The reserving thread runs at most a few dozen files ahead and hands its places over in order;
// each side waits, and is woken, only when the other is too far behind or ahead.
#include "runtime/files/trash/trash_slots_ahead.h"

#include <utility>

namespace runtime {

// The thread starts inside the initializer list, so it may reserve before the constructor returns.
// That works only because reserver_ is declared last: the mutexes, the queue and both flags exist
// by then.
TrashSlotsAhead::TrashSlotsAhead(TrashCan& trash, const OpenFolder& folder,
                                 const QString& shownFolder, const std::vector<QString>& names)
    : trash_(trash),
      folder_(folder),
      shownFolder_(shownFolder),
      names_(names),
      reserver_([this](const std::stop_token& stop) { reserveAll(stop); })
{
}

TrashSlotsAhead::~TrashSlotsAhead()
{
    // The stop request also wakes a reserver waiting for room. Joining here leaves no thread
    // touching ready_ when its remaining slots are destroyed.
    reserver_.request_stop();
    reserver_.join();
}

TrashSlotsAhead::Entry TrashSlotsAhead::reserve(const QString& name)
{
    try {
        FileEntry file = FileEntry::in(folder_, shownFolder_, name);
        // Taken only after the file is looked up, so that lookup never holds up moveInLooking.
        const std::lock_guard lock(trashMutex_);
        std::optional<TrashCan::Slot> slot =
            trash_.reserve(file, TrashCan::NameInFiles::LeftToTheRename);
        return Reserved{std::move(file), std::move(slot)};
    } catch (...) {
        // Handed over to the deletion, which throws it when it comes to this file.
        return std::current_exception();
    }
}

void TrashSlotsAhead::reserveAll(const std::stop_token& stop)
{
    for (std::size_t index = 0; index < names_.size(); ++index) {
        {
            std::unique_lock lock(mutex_);
            reserverWaits_ = true;
            const bool room = changed_.wait(lock, stop, [this] { return ready_.size() < kAhead; });
            reserverWaits_ = false;
            if (!room) {
                return;
            }
        }
        if (!handOver(reserve(names_[index]), index + 1 == names_.size())) {
            return;
        }
    }
}

bool TrashSlotsAhead::handOver(Entry entry, bool last)
{
    // Read before entry is moved into the queue.
    const bool failed = std::holds_alternative<std::exception_ptr>(entry);
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        ready_.push_back(std::move(entry));
        // With 20 names the taker sleeps through the first 7 entries and is woken at the 8th; with
        // 3 names, last wakes it at the 3rd, as no 8th would come.
        wake = takerWaits_ && (ready_.size() >= kWakeAfter || failed || last);
    }
    if (wake) {
        changed_.notify_all();
    }
    return !failed;
}

std::optional<TrashedFile> TrashSlotsAhead::moveInLooking(const FileEntry& file)
{
    const std::lock_guard lock(trashMutex_);
    return trash_.moveIn(file);
}

// Call at most once for each name and not again after it has thrown: nothing more is queued then,
// and the wait would not end.
TrashSlotsAhead::Reserved TrashSlotsAhead::takeNext()
{
    std::unique_lock lock(mutex_);
    takerWaits_ = true;
    changed_.wait(lock, [this] { return !ready_.empty(); });
    takerWaits_ = false;
    Entry entry = std::move(ready_.front());
    ready_.pop_front();
    // A reserver stopped at 64 entries is woken once 32 are left, so it refills in a batch.
    const bool wake = reserverWaits_ && ready_.size() <= kAhead / 2;
    lock.unlock();
    if (wake) {
        changed_.notify_all();
    }
    if (auto* failure = std::get_if<std::exception_ptr>(&entry)) {
        std::rethrow_exception(*failure);
    }
    return std::move(std::get<Reserved>(entry));
}

}  // namespace runtime
