// The moves of a command whose sources wait for their copies to reach the disk.
#pragma once

#include "runtime/files/copy/file_stamp.h"
#include "runtime/files/copy/open_source.h"
#include "runtime/files/copy/prepared_copy.h"
#include "runtime/files/errors/unique_fd.h"
#include "runtime/files/folders/open_folder.h"

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace runtime {

class ChangeListener;

// Belongs to the run's thread alone. Moves to another file system delete their sources together
// in finish(), after one flush of each target's file system has put every copy on the disk.
// Until then source and copy are both there, so a ledger dropped unfinished loses nothing.
class MoveLedger {
public:
    struct FlushHandle {
        dev_t device;
        UniqueFd fd;
        QString shownTarget;
    };

    // Before the move's copy takes its name, which closes its descriptor: a handle for the flush
    // of its file system, or nothing where the ledger has one.
    std::optional<FlushHandle> flushHandleFor(const PreparedCopy& copy) const;
    // Once the move's copy has its name: its source waits for finish(), open under its lease
    // while few enough are. step: the number the listener gave the move's
    // change, if one listens.
    void add(PreparedCopy& copy, std::optional<FlushHandle> flush, std::size_t step);
    // Flushes the copies of the moves so far to the disk, then deletes each source that is as
    // it was copied while its copy is still in place. On a failure (76 or 75: the copy gone or
    // replaced, 75: the source written to since) the sources not yet deleted stay.
    // Each source deleted is told to the listener, if one is given.
    void finish(ChangeListener* listener);

private:
    // A file of a move waiting for finish(), without the path shown, made again only for a
    // description: tens of thousands of moves wait at once.
    struct KeptFile {
        OpenFolder folder;
        QByteArray name;

        explicit KeptFile(const FileEntry& file) : folder(file.folder), name(file.name) {}
        FileEntry entry() const;
        QString shown() const;
    };
    // A stamp, not the whole status, of each: a move waiting costs some 300 bytes.
    struct UnfinishedMove {
        KeptFile source;
        FileStamp entry;  // the source's entry as it was copied: of a link, the link itself
        FileStamp file;   // the file copied, through a link
        KeptFile copy;
        FileStamp copied;
        std::unique_ptr<OpenSource> held;  // still open under its lease; otherwise compared
        std::size_t step;
        bool linked;  // the source had other hard links as it was copied
    };

    bool readyToDelete(const UnfinishedMove& move) const;
    void expectOwnDelete(const UnfinishedMove& deleted, std::size_t from);

    std::vector<FlushHandle> flushHandles_;
    std::deque<UnfinishedMove> unfinishedMoves_;  // grows by pieces, never copied whole
    std::size_t heldSources_ = 0;
};

}  // namespace runtime
