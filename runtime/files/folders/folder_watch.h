// The kernel's events for one host folder, by name: which names were created, deleted, moved in
// or out or changed, and when the folder itself went, or the events could no longer be trusted.
#pragma once

#include "runtime/files/errors/unique_fd.h"

#include <QByteArray>
#include <QObject>

#include <vector>

class QSocketNotifier;

namespace runtime {

class FolderWatch : public QObject {
    Q_OBJECT

public:
    explicit FolderWatch(QObject* parent = nullptr);
    ~FolderWatch() override;

    // Watches the folder, ending any earlier watch; false when it cannot be watched (gone, no
    // permission, the system's watches used up).
    bool watch(const QByteArray& nativeFolder);
    void stop();
    // Keeps watching only for the folder itself going, until the next watch(): the kernel then
    // queues nothing for the names in it.
    void quiet();
    // Reports the events queued so far now, without waiting for the event loop (as many as a few
    // reads of the queue take; any more in the next turn of the loop).
    void drain();

    // While a hold lives, no watch reads its events: a command that changes many files in the
    // folders the lists show would otherwise wake the UI thread for each and slow itself down.
    // The kernel keeps the events (or says it lost some); when the last hold ends every watch
    // reads them at once. UI thread only.
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };

Q_SIGNALS:
    // Names whose entries may have changed, each once, in the order they were first seen.
    void namesChanged(const std::vector<QByteArray>& names);
    // Events were lost (the kernel's queue overflowed): only a full read tells what is there.
    void eventsLost();
    // The folder itself was deleted, moved or unmounted; the watch has ended.
    void folderGone();

private:
    static int& holds();
    static std::vector<FolderWatch*>& watches();

    UniqueFd inotify_;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray folder_;
    int watchDescriptor_ = -1;
};

}  // namespace runtime
