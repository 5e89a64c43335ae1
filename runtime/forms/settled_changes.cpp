// One look a burst: the first change starts the timer, the ones after it find it running.
#include "settled_changes.h"

#include <QFileSystemWatcher>
#include <QTimer>

namespace runtime {
namespace {

constexpr int kSettleDelayMs = 200;

}  // namespace

QTimer* settledChanges(QFileSystemWatcher* watcher)
{
    auto* timer = new QTimer(watcher);
    timer->setSingleShot(true);
    timer->setInterval(kSettleDelayMs);
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, timer, [timer] {
        if (!timer->isActive()) {
            timer->start();
        }
    });
    return timer;
}

}  // namespace runtime
