// Following the folder a list shows on disk: what changes there reaches the list in bursts, and
// not at all while a long command runs.
#pragma once

#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

namespace runtime {

// Changes come in bursts (a sort of many files into the folder): changed() follows a moment
// after the first change of a burst, once for all of it.
class FolderWatch : public QObject {
    Q_OBJECT

public:
    explicit FolderWatch(QObject* parent);
    ~FolderWatch() override;

    // Follows this host folder, in place of any before; false when it cannot be followed.
    bool watch(const QString& path);
    void clear();

    // While a hold lives, no folder is followed: a command that changes many files in the
    // folders the lists show would otherwise wake the UI thread for each, and lose time on
    // every file. When the last hold ends, every watch is taken up again and reports one
    // change, so each list looks once.
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };

Q_SIGNALS:
    void changed();

private:
    static bool held();
    void suspend();
    void resume();

    QFileSystemWatcher* watcher_;
    QTimer* settle_;
    QString path_;  // the folder followed, or to be followed once the hold ends
};

}  // namespace runtime
