// A small folder is read on the spot; a large one is begun there and finished on a worker, so
// that a million names never hold up the window. Events are gathered for a moment and then
// checked name by name against the folder, which makes applying them in any order safe.
#include "runtime/files/folders/folder_contents.h"

#include "runtime/files/folders/folder_watch.h"

#include <QTimer>

#include <map>

namespace runtime {
namespace {

// A folder with no more entries than this is read on the UI thread, in a few milliseconds.
constexpr std::size_t kQuickEntries = 16'384;
constexpr int kBatchMs = 200;
constexpr int kRereadIntervalMs = 1000;
constexpr int kPollMs = 500;
// The most names a batch may look up: a storm of names coming and going is followed by rereads
// of the whole folder, at most one a second, rather than by a look at each name.
constexpr std::size_t kBatchNames = 4096;

std::map<QByteArray, std::weak_ptr<FolderContents>>& shared()
{
    static std::map<QByteArray, std::weak_ptr<FolderContents>> contents;
    return contents;
}

}  // namespace

std::shared_ptr<FolderContents> FolderContents::shownNow(const QByteArray& nativeFolder)
{
    auto& contents = shared();
    std::erase_if(contents, [](const auto& entry) { return entry.second.expired(); });
    const auto found = contents.find(nativeFolder);
    return found != contents.end() ? found->second.lock() : nullptr;
}

std::shared_ptr<FolderContents> FolderContents::of(const QByteArray& nativeFolder,
                                                   Answering answering)
{
    // Shared while its read is fresh or still coming; after that (or after a failed read),
    // opening the folder reads it again, as what changed since reached only the old read's lists.
    std::shared_ptr<FolderContents> found = shownNow(nativeFolder);
    if (found) {
        found->watch_->drain();  // a change made since the read, even in this turn, shows now
    }
    if (found &&
        (!found->isRead() || (found->listing() && found->state() == FolderState::Listed))) {
        return found;
    }
    auto made = std::make_shared<FolderContents>(nativeFolder, answering);
    shared()[nativeFolder] = made;
    return made;
}

FolderContents::FolderContents(const QByteArray& nativeFolder, Answering answering)
    : folder_(nativeFolder),
      watch_(new FolderWatch(this)),
      batch_(new QTimer(this)),
      throttle_(new QTimer(this)),
      poll_(new QTimer(this)),
      probe_(answering),
      pending_(new QFutureWatcher<void>(this)),
      applying_(new QFutureWatcher<void>(this))
{
    batch_->setSingleShot(true);
    batch_->setInterval(kBatchMs);
    throttle_->setSingleShot(true);
    connect(watch_, &FolderWatch::namesChanged, this, &FolderContents::noteNames);
    connect(watch_, &FolderWatch::eventsLost, this, [this] {
        listing_.reset();
        reread();
    });
    connect(watch_, &FolderWatch::folderGone, this, [this] {
        const std::shared_ptr<FolderContents> kept = weak_from_this().lock();
        listing_.reset();
        Q_EMIT folderGone();
        reread();
    });
    connect(batch_, &QTimer::timeout, this, &FolderContents::applyNames);
    connect(throttle_, &QTimer::timeout, this, &FolderContents::reread);
    connect(poll_, &QTimer::timeout, this, &FolderContents::checkIdentity);
    connect(pending_, &QFutureWatcher<void>::finished, this, [this] {
        if (std::optional<FolderEntries> entries = handover_->take()) {
            deliver(std::move(*entries));
        }
    });
    connect(applying_, &QFutureWatcher<void>::finished, this, &FolderContents::takeChanges);
    start();
    poll_->start(kPollMs);
}

FolderContents::~FolderContents()
{
    // A worker still reading or looking up finishes into a result no one collects.
    pending_->future().cancel();
    applying_->future().cancel();
}

void FolderContents::start()
{
    // A share whose server went away would hold up every step below for as long as its client
    // waits, so the folder is asked first, with a bound; one that does not answer in time is
    // unreadable for now, and the poll asks again.
    const bool answers = probe_.run([folder = folder_] { return canList(folder); }).has_value();
    if (!answers) {
        FolderEntries unanswered;
        unanswered.state = FolderState::Unreadable;
        deliver(std::move(unanswered));
        return;
    }
    // Watched before it is read, so that nothing changing during the read is missed.
    watch_->watch(folder_);
    ++reads_;
    outrun_ = false;
    FolderScan scan(folder_);
    if (scan.readSome(kQuickEntries)) {
        deliver(scan.finish());
        return;
    }
    reading_ = true;
    auto rest = std::make_shared<FolderScan>(std::move(scan));
    handover_ = WorkerHandover<FolderEntries>::start(pending_, [rest] { return rest->finish(); });
}

void FolderContents::deliver(FolderEntries entries)
{
    // A list taking the signal may let go of the last hold on this, moving to another folder.
    const std::shared_ptr<FolderContents> kept = weak_from_this().lock();
    reading_ = false;
    isRead_ = true;
    sinceRead_.start();
    state_ = entries.state;
    identity_ = entries.identity;
    entriesRead_ = entries.files.size() + entries.folders.size();
    listing_ = std::make_shared<const FolderEntries>(std::move(entries));
    Q_EMIT read(*listing_);
    // Kept for a list that starts showing the folder in the same turn of the event loop (the
    // file list following the folder list); after that, changes may have come.
    QTimer::singleShot(0, this, [this, kept = listing_] {
        if (listing_ == kept) {
            listing_.reset();
        }
    });
    if (!names_.empty() && !batch_->isActive()) {
        batch_->start();
    }
}

void FolderContents::noteNames(const std::vector<QByteArray>& names)
{
    listing_.reset();
    if (outrun_) {
        return;  // the reread to come sees them
    }
    names_.insert(names_.end(), names.begin(), names.end());
    if (names_.size() > kBatchNames) {
        std::sort(names_.begin(), names_.end());
        names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
    }
    if (names_.size() > kBatchNames) {
        outrun_ = true;
        names_.clear();
        reread();
        return;
    }
    if (!reading_ && !batch_->isActive()) {
        batch_->start();
    }
}

// The names are looked up on a worker, against the folder that was read, which is opened only
// for the look: nothing holds the folder (a stick's, say) between events, and no name in it,
// however slow its file system, holds up the window.
void FolderContents::applyNames()
{
    if (reading_ || lookingUp_) {
        return;  // applied once the read or the look before is in
    }
    std::sort(names_.begin(), names_.end());
    names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
    if (names_.empty()) {
        return;
    }
    lookingUp_ = true;
    changesHandover_ = WorkerHandover<LookedUp>::start(
        applying_,
        [folder = folder_, identity = identity_, read = reads_, names = std::exchange(names_, {})] {
            return LookedUp{read, entriesNamed(folder, identity, names)};
        });
}

void FolderContents::takeChanges()
{
    lookingUp_ = false;
    std::optional<LookedUp> lookedUp = changesHandover_->take();
    if (!names_.empty() && !batch_->isActive()) {
        batch_->start();
    }
    if (!lookedUp || lookedUp->read != reads_) {
        return;  // a read since has seen the names as they are
    }
    if (!lookedUp->entries) {
        reread();  // another folder in its place, or none
        return;
    }
    std::vector<EntryChange> changes;
    changes.reserve(lookedUp->entries->size());
    for (NamedEntry& entry : *lookedUp->entries) {
        changes.push_back({std::move(entry.name), entry.kind});
    }
    listing_.reset();
    if (!changes.empty()) {
        Q_EMIT changed(changes);
    }
}

void FolderContents::reread()
{
    if (reading_) {
        if (!throttle_->isActive()) {
            throttle_->start(kRereadIntervalMs);
        }
        return;
    }
    const qint64 wait = kRereadIntervalMs - sinceRead_.elapsed();
    if (isRead_ && wait > 0) {
        if (!throttle_->isActive()) {
            throttle_->start(static_cast<int>(wait));
        }
        return;
    }
    throttle_->stop();
    batch_->stop();
    names_.clear();  // the read sees them as they are
    start();
}

FolderContents::Quiet::Quiet(std::shared_ptr<FolderContents> contents)
    : contents_(std::move(contents))
{
    contents_->watch_->quiet();
}

// Read a moment later, as events are applied a moment after they come: the sort's own end is
// not held up by it.
FolderContents::Quiet::~Quiet()
{
    if (contents_) {  // not moved from
        contents_->listing_.reset();
        if (!contents_->throttle_->isActive()) {
            contents_->throttle_->start(kBatchMs);
        }
    }
}

void FolderContents::checkIdentity()
{
    // A folder deleted and made again, or a volume mounted again over its mount point, is a
    // new folder under the same name; its events never reach the old watch.
    // A folder that could not be read may have been made readable since.
    // While a read is under way there is nothing to compare with yet: the read tells which
    // folder it listed, and the next poll after it compares that with the name.
    if (reading_) {
        return;
    }
    // A share that does not answer is left as it was read; asked again at the next poll.
    const bool changed =
        probe_
            .run([folder = folder_, known = identity_,
                  unreadable = state_ == FolderState::Unreadable] {
                return folderIdentity(folder).value_or(FolderIdentity{}) != known ||
                       (unreadable && canList(folder));
            })
            .value_or(false);
    if (changed) {
        // Another folder stands under the name, maybe a share mounted over it: no longer known
        // to answer promptly.
        probe_ = BoundedProbe(Answering::MayHang);
        reread();
    }
}

}  // namespace runtime
