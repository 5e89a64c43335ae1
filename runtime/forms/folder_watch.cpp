// One QFileSystemWatcher a list, a single-shot timer for the bursts, and the register of every
// watch for the hold.
#include "folder_watch.h"

#include <QFileSystemWatcher>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace runtime {
namespace {

// Counted from the first change of a burst: changes at 0, 50 and 190 ms give one changed() at 200,
// and one at 250 starts a new wait.
constexpr int kSettleDelayMs = 200;

std::vector<FolderWatch*>& everyWatch()
{
    static std::vector<FolderWatch*> watches;
    return watches;
}

int& holds()
{
    static int count = 0;
    return count;
}

}  // namespace

FolderWatch::FolderWatch(QObject* parent)
    : QObject(parent), watcher_(new QFileSystemWatcher(this)), settle_(new QTimer(this))
{
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleDelayMs);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, settle_, [this] {
        // A running timer is left alone: restarting it would put changed() off for as long as
        // changes kept coming.
        if (!settle_->isActive()) {
            settle_->start();
        }
    });
    connect(settle_, &QTimer::timeout, this, &FolderWatch::changed);
    everyWatch().push_back(this);
}

FolderWatch::~FolderWatch()
{
    std::erase(everyWatch(), this);
}

bool FolderWatch::watch(const QString& path)
{
    if (path != path_) {
        clear();
        path_ = path;
    }
    // During a hold the path is only noted and not tried, so true here doesn't mean the folder can
    // be followed.
    if (held()) {
        return true;
    }
    // The watch ends with the folder it watched; a folder made again is watched anew.
    return watcher_->directories().contains(path) || watcher_->addPath(path);
}

void FolderWatch::clear()
{
    suspend();
    path_.clear();
}

bool FolderWatch::held()
{
    return holds() > 0;
}

void FolderWatch::suspend()
{
    if (!watcher_->directories().isEmpty()) {
        watcher_->removePaths(watcher_->directories());
    }
    // A pending changed() is dropped, but path_ stays, so resume() can report in its place.
    settle_->stop();
}

void FolderWatch::resume()
{
    if (path_.isEmpty()) {
        return;
    }
    watcher_->addPath(path_);
    // Changes made during the hold went unseen, so the timer is started without waiting for one.
    settle_->start();
}

FolderWatch::Hold::Hold()
{
    // Holds nest: only the first suspends the watches, and only the last to end resumes them.
    if (holds()++ == 0) {
        for (FolderWatch* watch : everyWatch()) {
            watch->suspend();
        }
    }
}

FolderWatch::Hold::~Hold()
{
    if (--holds() == 0) {
        for (FolderWatch* watch : everyWatch()) {
            watch->resume();
        }
    }
}

}  // namespace runtime
