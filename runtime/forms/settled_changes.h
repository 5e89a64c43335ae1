// Changes on disk come in bursts (a sort of many files into a folder): a list looks once the
// burst has settled, not once a file.
#pragma once

class QFileSystemWatcher;
class QTimer;

namespace runtime {

// A single-shot timer, owned by the watcher, that times out a moment after the first change the
// watcher reports since the last timeout.
QTimer* settledChanges(QFileSystemWatcher* watcher);

}  // namespace runtime
