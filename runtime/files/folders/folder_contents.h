// One host folder's files and subfolders as the lists show them: read once for every list that
// shows the folder, then kept current by the kernel's events, applied name by name.
#pragma once

#include "runtime/files/folders/bounded_probe.h"
#include "runtime/files/folders/folder_reader.h"
#include "runtime/files/folders/worker_handover.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace runtime {

class FolderWatch;

// What one name is now, after an event about it.
struct EntryChange {
    QString name;
    std::optional<EntryKind> kind;  // nothing: no longer listed
};

class FolderContents : public QObject, public std::enable_shared_from_this<FolderContents> {
    Q_OBJECT

public:
    // The contents of the host folder, shared by the lists showing it: opening a folder reads it
    // once for both. Only the UI thread asks. Its looks at the folder are made on the spot where
    // its file system answers promptly, and bounded where it may hang.
    static std::shared_ptr<FolderContents> of(const QByteArray& nativeFolder, Answering answering);
    // The contents a list opening the folder now would share, if there is one.
    static std::shared_ptr<FolderContents> shownNow(const QByteArray& nativeFolder);

    FolderContents(const QByteArray& nativeFolder, Answering answering);
    ~FolderContents() override;

    const QByteArray& folder() const { return folder_; }
    // Whether a whole listing has arrived; a large folder is read away from the UI thread.
    bool isRead() const { return isRead_; }
    // The last whole listing, while no change has come since; a list that starts showing the
    // folder later, with changes applied in between, finds nothing here and asks for a reread.
    const FolderEntries* listing() const { return listing_.get(); }
    FolderState state() const { return state_; }
    // The folder that was read (the one whose entries a command may act on).
    FolderIdentity identity() const { return identity_; }
    // Reads the whole folder again, at most once a second however often it is asked.
    void reread();
    // The files and subfolders it held when it was last read.
    std::size_t entriesRead() const { return entriesRead_; }

    // While it lives, the kernel queues no events for the names in the folder; the folder is read
    // again soon after it ends. For a command that changes at least as many entries as the folder
    // holds: an event costs the command more time than an entry costs a read.
    class Quiet {
    public:
        explicit Quiet(std::shared_ptr<FolderContents> contents);
        ~Quiet();
        Quiet(Quiet&&) noexcept = default;
        Quiet& operator=(Quiet&&) = delete;

    private:
        std::shared_ptr<FolderContents> contents_;
    };

Q_SIGNALS:
    // A whole listing arrived: the first, or a reread.
    void read(const runtime::FolderEntries& entries);
    // Names that came, went or changed kind since, each with what it is now.
    void changed(const std::vector<runtime::EntryChange>& changes);
    // The folder itself was deleted, moved away or unmounted.
    void folderGone();

private:
    void start();
    void deliver(FolderEntries entries);
    void noteNames(const std::vector<QByteArray>& names);
    void applyNames();
    void takeChanges();
    void checkIdentity();

    QByteArray folder_;
    FolderWatch* watch_;
    QTimer* batch_;       // gathers the names of a burst of events
    QTimer* throttle_;    // holds back a reread asked for within a second of the last
    QTimer* poll_;        // notices the folder replaced under its name
    BoundedProbe probe_;  // a share's server may not answer: each look that may wait goes here
    // A large folder's read, finished on a worker.
    QFutureWatcher<void>* pending_;
    std::shared_ptr<WorkerHandover<FolderEntries>> handover_;
    // A batch of names looked up on a worker, with the read it follows; nothing when the folder
    // was no longer the one read.
    struct LookedUp {
        unsigned read;
        std::optional<std::vector<NamedEntry>> entries;
    };
    QFutureWatcher<void>* applying_;
    std::shared_ptr<WorkerHandover<LookedUp>> changesHandover_;
    bool lookingUp_ = false;
    unsigned reads_ = 0;  // reads started: a batch looked up before the last read is stale
    QElapsedTimer sinceRead_;
    std::size_t entriesRead_ = 0;
    std::vector<QByteArray> names_;  // changed since the last batch
    bool outrun_ = false;            // more names came than a batch may look up: reread instead
    std::shared_ptr<const FolderEntries> listing_;
    FolderState state_ = FolderState::Listed;
    FolderIdentity identity_;
    bool isRead_ = false;
    bool reading_ = false;
};

}  // namespace runtime
