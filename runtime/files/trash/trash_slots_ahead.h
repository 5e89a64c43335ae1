// Places in a trash reserved for the files of one deletion ahead of it, in a thread of their own:
// writing a file's description costs about what moving the file in does, and the two work in
// different folders, so they run side by side.
#pragma once

#include "runtime/files/folders/open_folder.h"
#include "runtime/files/trash/trash_can.h"

#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <variant>
#include <vector>

namespace runtime {

class TrashSlotsAhead {
public:
    struct Reserved {
        FileEntry file;
        std::optional<TrashCan::Slot> slot;  // none where the volume can have no trash
    };

    // Reserves places in trash for names, files of folder shown as shownFolder (Windows form,
    // ending in "\"), in their order; all of them outlive this. A name that cannot be reserved
    // for ends the reserving, its failure handed over in its place.
    TrashSlotsAhead(TrashCan& trash, const OpenFolder& folder, const QString& shownFolder,
                    const std::vector<QString>& names);
    // Stops reserving and gives up the places not taken: their descriptions are removed.
    ~TrashSlotsAhead();
    TrashSlotsAhead(const TrashSlotsAhead&) = delete;
    TrashSlotsAhead& operator=(const TrashSlotsAhead&) = delete;

    // The place for the next name, taken in order from the first, once it is reserved. Throws
    // what reserving it threw. Its name in files/ is not looked at: where putIn finds it taken,
    // moveInLooking puts the file in.
    Reserved takeNext();
    // TrashCan::moveIn, meanwhile reserving nothing.
    std::optional<TrashedFile> moveInLooking(const FileEntry& file);

private:
    // Few enough that a deletion stopped by a failure or a cancel gives up little; enough that
    // neither side waits for the other.
    static constexpr std::size_t kAhead = 64;
    // Places are handed over a few at a time: a wake-up for each would cost more than a
    // description.
    static constexpr std::size_t kWakeAfter = 8;

    using Entry = std::variant<Reserved, std::exception_ptr>;

    void reserveAll(const std::stop_token& stop);
    Entry reserve(const QString& name);
    // Hands entry over; false once reserving is to stop.
    bool handOver(Entry entry, bool last);

    TrashCan& trash_;
    const OpenFolder& folder_;
    const QString& shownFolder_;
    const std::vector<QString>& names_;
    std::mutex trashMutex_;  // held by whichever side uses the trash for more than putIn
    // Guards the fields below it but the thread.
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Entry> ready_;
    bool takerWaits_ = false;
    bool reserverWaits_ = false;
    std::jthread reserver_;  // last: stopped and joined before the rest goes
};

}  // namespace runtime
