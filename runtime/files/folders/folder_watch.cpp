// inotify read directly: Qt's own watcher says only that a folder changed, so every change would
// cost a read of the whole folder.
#include "runtime/files/folders/folder_watch.h"

#include <QSet>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>

#include <sys/inotify.h>

namespace runtime {
namespace {

constexpr std::uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
constexpr std::uint32_t kFolderEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
// The most reads of the queue in one go: processes that make events faster than they are read
// would otherwise keep the UI thread here for as long as they go on. The rest is read in the
// next turn of the event loop.
constexpr int kReadsAtOnce = 4;

}  // namespace

FolderWatch::FolderWatch(QObject* parent)
    : QObject(parent), inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (inotify_.valid()) {
        notifier_ = new QSocketNotifier(inotify_.get(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &FolderWatch::drain);
        notifier_->setEnabled(holds() == 0);
    }
    watches().push_back(this);
}

FolderWatch::~FolderWatch()
{
    std::erase(watches(), this);
}

int& FolderWatch::holds()
{
    static int count = 0;
    return count;
}

std::vector<FolderWatch*>& FolderWatch::watches()
{
    static std::vector<FolderWatch*> all;
    return all;
}

FolderWatch::Hold::Hold()
{
    if (holds()++ == 0) {
        for (FolderWatch* watch : watches()) {
            if (watch->notifier_ != nullptr) {
                watch->notifier_->setEnabled(false);
            }
        }
    }
}

FolderWatch::Hold::~Hold()
{
    if (--holds() == 0) {
        // What the kernel kept meanwhile is read as soon as the event loop runs again.
        for (FolderWatch* watch : watches()) {
            if (watch->notifier_ != nullptr) {
                watch->notifier_->setEnabled(true);
            }
        }
    }
}

bool FolderWatch::watch(const QByteArray& nativeFolder)
{
    stop();
    if (!inotify_.valid()) {
        return false;
    }
    folder_ = nativeFolder;
    watchDescriptor_ = inotify_add_watch(inotify_.get(), nativeFolder.constData(),
                                         kEntryEvents | kFolderEvents | IN_ONLYDIR);
    return watchDescriptor_ >= 0;
}

void FolderWatch::quiet()
{
    if (watchDescriptor_ < 0) {
        return;
    }
    // The same folder's watch takes the new mask; another folder under the name since is no
    // business of this watch, which the folder's replacement ends soon anyway.
    const int quieted =
        inotify_add_watch(inotify_.get(), folder_.constData(), kFolderEvents | IN_ONLYDIR);
    if (quieted >= 0 && quieted != watchDescriptor_) {
        static_cast<void>(inotify_rm_watch(inotify_.get(), quieted));
    }
}

void FolderWatch::stop()
{
    if (watchDescriptor_ >= 0) {
        // Fails only when the kernel already ended the watch, which is what was wanted.
        static_cast<void>(inotify_rm_watch(inotify_.get(), watchDescriptor_));
        watchDescriptor_ = -1;
    }
}

void FolderWatch::drain()
{
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;  // not cleared: read fills it
    std::vector<QByteArray> names;
    QSet<QByteArray> seen;
    bool lost = false;
    bool gone = false;
    for (int reads = 0; reads < kReadsAtOnce; ++reads) {
        const ssize_t length = read(inotify_.get(), buffer.data(), buffer.size());
        if (length <= 0) {
            break;  // EAGAIN: everything queued has been read
        }
        for (ssize_t at = 0; at < length;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* name = buffer.data() + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                lost = true;
                continue;
            }
            // Events of a watch already ended (the folder before the last watch()) are stale.
            if (event.wd != watchDescriptor_) {
                continue;
            }
            if (event.mask & kFolderEvents) {
                gone = true;
                continue;
            }
            if (event.len > 0) {
                const QByteArray entry(name);
                if (!seen.contains(entry)) {
                    seen.insert(entry);
                    names.push_back(entry);
                }
            }
        }
    }
    if (gone) {
        stop();
        Q_EMIT folderGone();
        return;
    }
    if (lost) {
        Q_EMIT eventsLost();
        return;
    }
    if (!names.empty()) {
        Q_EMIT namesChanged(names);
    }
}

}  // namespace runtime
