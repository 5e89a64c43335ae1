// A list's hold on the folder it shows: the contents it shares with any other list showing that
// folder, and its subscription to their news.
#pragma once

#include "runtime/files/folders/folder_identity.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace runtime {

class FolderContents;
struct EntryChange;
struct FolderEntries;

class FolderSubscription {
public:
    struct Handlers {
        std::function<void(const FolderEntries&)> read;                // a whole listing
        std::function<void(const std::vector<EntryChange>&)> changed;  // names came or went
        std::function<void()> gone;  // the folder itself went; may be left empty
    };

    // The handlers run on the receiver's thread, and never once it is gone.
    FolderSubscription(QObject* receiver, Handlers handlers);
    ~FolderSubscription();
    FolderSubscription(const FolderSubscription&) = delete;
    FolderSubscription& operator=(const FolderSubscription&) = delete;

    // Follows a folder instead of the one before; returns the listing there is, if one is there.
    const FolderEntries* follow(const QByteArray& nativeFolder);
    // Where follow() found no listing: has the folder read again, unless its first read is on
    // its way. The listing comes to the read handler, a small folder's at once.
    void askForListing();
    // Follows no folder.
    void leave();

    // The contents followed, if any.
    const std::shared_ptr<FolderContents>& contents() const { return contents_; }
    // Which folder was read, for a command to check it acts in that one.
    FolderIdentity identity() const;

private:
    QObject* receiver_;
    Handlers handlers_;
    std::shared_ptr<FolderContents> contents_;
};

}  // namespace runtime
