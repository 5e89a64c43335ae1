// The rules of a command's copies, moves and deletes: the same file is never its own target, a
// move renames where it can, a copy is published only if no other program wrote its source while
// it was read, and a moved source is deleted only after the flush, only while it is as it was
// copied and its copy is still in place.
#include "runtime/files/copy/file_operations.h"

#include "runtime/files/copy/copied_metadata.h"
#include "runtime/files/copy/copy_watch.h"
#include "runtime/files/copy/data_copy.h"
#include "runtime/files/copy/pending_copy.h"
#include "runtime/files/copy/source_lease.h"
#include "runtime/files/errors/file_status.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/errors/unique_fd.h"

#include <QScopeGuard>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace runtime {
namespace {

// How a copy knows that no other program wrote to its source while it was read, and a move that
// none did before the source is deleted. File times cannot tell: many file systems keep them to
// the second (ext4 with small inodes) or to two (FAT), and a rewrite of the same size within that
// leaves size and times as they were. So:
// - Where the kernel grants one (to the file's owner, on local file systems), a read lease is
//   taken before the first byte is read (SourceLease): no program has the file open for writing
//   then, and any that opens it so breaks the lease. It costs a few system calls a file, and the
//   writer waits only while the lease is given up. A move keeps its source open under its lease
//   until the delete (at most heldSourcesLimit() at once), so a write in between is seen too.
// - Otherwise (another user's file, a network file system, a writer that has the file open
//   already), the copy is read back and compared with the source before it is published, and
//   again before a moved source is deleted: that costs reading both once more each time.
// The times are compared in both cases: they still tell a touch, a chmod or a file put in the
// source's place.
struct OpenSource {
    UniqueFd fd;
    struct stat status;  // of the file itself, through a link
    SourceLease lease;   // ended before fd closes: it is declared after it
};

OpenSource openSource(const FileEntry& source)
{
    // O_NONBLOCK keeps a FIFO from waiting for a writer before it is refused below; on a regular
    // file it changes nothing.
    UniqueFd fd(::openat(source.folder.fd(), source.name.constData(),
                         O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        throw RuntimeError::fromErrno(errno, source.shown);
    }
    // Taken before the status is read, so the lease covers what the status says.
    SourceLease lease(fd.get());
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) {
        throw RuntimeError::fromErrno(errno, source.shown);
    }
    if (!S_ISREG(status.st_mode)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, source.shown);
    }
    return {std::move(fd), status, std::move(lease)};
}

// Closes the source, which ends its lease.
void closeSource(OpenSource& source, const QString& shown)
{
    source.lease.release();
    if (const int error = source.fd.close()) {
        throw RuntimeError::fromErrno(error, shown);
    }
}

// A copy of a source written to while it was read holds no version of it.
void confirmUnwritten(const OpenSource& source, const CopyEnds& ends)
{
    struct stat now;
    if (::fstat(source.fd.get(), &now) != 0) {
        throw RuntimeError::fromErrno(errno, ends.source);
    }
    const bool unwritten =
        unchanged(source.status, now) &&
        (source.lease.held() ? source.lease.intact() : sameData(ends, now.st_size));
    if (!unwritten) {
        throw RuntimeError(ErrorNumber::PathFileAccess, ends.source);
    }
}

// Sources kept open under their leases until their moves finish: few enough to leave most of the
// process's descriptors to everything else. The moves beyond compare contents instead.
std::size_t heldSourcesLimit()
{
    static const std::size_t limit = [] {
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) != 0) {
            return std::size_t{0};
        }
        return static_cast<std::size_t>(std::min<rlim_t>(256, files.rlim_cur / 8));
    }();
    return limit;
}

// A moved source's own entry (of a link, the link itself), which must be a file or a link.
struct stat movedEntry(const FileEntry& source)
{
    struct stat entry;
    if (::fstatat(source.folder.fd(), source.name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        throw RuntimeError::fromErrno(errno, source.shown);
    }
    if (!S_ISLNK(entry.st_mode) && !S_ISREG(entry.st_mode)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, source.shown);
    }
    return entry;
}

}  // namespace

// A whole copy in its unnamed file, waiting for its name. The pending copy refers to the target
// entry beside it, so the parts never move.
struct FileOperations::PreparedCopy::Parts {
    FileEntry source;
    FileEntry target;
    Transfer transfer;
    struct stat entry;  // a move's source entry as it was copied
    // Whether the target was checked against the files this command put in place: only a copy
    // prepared in its turn can be, one made ahead is checked again when its name is taken.
    bool checkedInTurn;
    std::optional<OpenSource> in;
    struct stat copied;  // a move's copy as it is to be put in place
    std::optional<PendingCopy> pending;
};

FileOperations::PreparedCopy::PreparedCopy(std::unique_ptr<Parts> parts) : parts_(std::move(parts))
{
}
FileOperations::PreparedCopy::PreparedCopy(PreparedCopy&&) noexcept = default;
FileOperations::PreparedCopy& FileOperations::PreparedCopy::operator=(PreparedCopy&&) noexcept =
    default;
// Unpublished, the pending copy closes its unnamed file, or removes its hidden one.
FileOperations::PreparedCopy::~PreparedCopy() = default;

// What one command holds from one file to the next: what to flush, the moves whose sources wait
// for the flush, and what it has put in place. prepare() may run in several threads at once and
// touches only the leftovers' bookkeeping, under its lock; everything else belongs to the
// thread of copy(), move(), publish() and finishMoves().
class FileOperations::Command {
public:
    using Parts = PreparedCopy::Parts;
    enum class Turn { InTurn, Ahead };

    void copy(const FileEntry& source, const FileEntry& target);
    void move(const FileEntry& source, const FileEntry& target);
    void remove(const FileEntry& file);
    void finishMoves();
    void setWatch(CopyWatch* watch) { watch_ = watch; }

    std::unique_ptr<Parts> prepare(const FileEntry& source, const FileEntry& target,
                                   Transfer transfer, const struct stat& entry, CopyWatch* watch,
                                   Turn turn);
    void publish(Parts& copy);

private:
    struct FlushHandle {
        dev_t device;
        UniqueFd fd;
        QString shownTarget;
    };
    struct UnfinishedMove {
        FileEntry source;
        struct stat entry;  // the source's entry as it was copied: of a link, the link itself
        struct stat file;   // the file copied, through a link
        FileEntry copy;
        struct stat copied;
        std::unique_ptr<OpenSource> held;  // still open under its lease; otherwise compared
    };

    void checkTarget(const FileEntry& target, const struct stat& source, Turn turn);
    bool sortedAlready(const struct stat& status);
    void removeLeftoversOnce(const OpenFolder& folder);
    std::optional<FlushHandle> flushHandleFor(int fd, const FileEntry& target) const;
    bool renameFile(const FileEntry& source, const struct stat& status, const FileEntry& target);
    bool readyToDelete(const UnfinishedMove& move) const;
    void expectOwnDelete(const UnfinishedMove& deleted, std::size_t from);

    std::vector<FlushHandle> flushHandles_;
    std::vector<UnfinishedMove> unfinishedMoves_;
    std::size_t heldSources_ = 0;
    std::set<std::pair<dev_t, ino_t>> sorted_;  // the files this command has put in place
    std::vector<FileEntry> unidentified_;       // and the copies among them not yet looked up
    std::mutex tidyingMutex_;                   // held while a folder is rid of leftovers
    std::set<std::pair<dev_t, ino_t>> tidied_;  // the target folders rid of leftovers
    CopyWatch* watch_ = nullptr;
};

// Refuses a target that is the source itself under any name (writing it would destroy the data
// being read), a file this command has put there already (on a file system that ignores case,
// "A.txt" is the "a.txt" just sorted; only known in turn, in the command's thread), or a folder
// (which must not be replaced). Ahead of its turn, in any thread, it touches nothing of the
// command's.
void FileOperations::Command::checkTarget(const FileEntry& target, const struct stat& source,
                                          Turn turn)
{
    struct stat status;
    if (::fstatat(target.folder.fd(), target.name.constData(), &status, 0) != 0) {
        // Nothing there yet, or a link leading nowhere, which the new file replaces.
        if (errno == ENOENT) {
            return;
        }
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    if (sameFile(status, source)) {
        throw RuntimeError(ErrorNumber::PermissionDenied, target.shown);
    }
    if (turn == Turn::InTurn && sortedAlready(status)) {
        throw RuntimeError(ErrorNumber::FileAlreadyExists, target.shown);
    }
    if (S_ISDIR(status.st_mode)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, target.shown);
    }
}

// Whether this command has put the file in place. The copies published since the last look are
// known by name until then: whatever has their names now is theirs. Most targets are free, and
// their copies are never looked up.
bool FileOperations::Command::sortedAlready(const struct stat& status)
{
    for (const FileEntry& copy : unidentified_) {
        struct stat copied;
        if (::fstatat(copy.folder.fd(), copy.name.constData(), &copied, AT_SYMLINK_NOFOLLOW) == 0) {
            sorted_.insert({copied.st_dev, copied.st_ino});
        } else if (errno != ENOENT) {
            throw RuntimeError::fromErrno(errno, copy.shown);
        }
    }
    unidentified_.clear();
    return sorted_.contains({status.st_dev, status.st_ino});
}

// Once a command, before its first copy into a folder: an earlier copy killed at the wrong
// instant may have left a hidden file there. Copies prepared meanwhile in other threads wait,
// so that none of their hidden files is taken for a leftover.
void FileOperations::Command::removeLeftoversOnce(const OpenFolder& folder)
{
    const std::lock_guard lock(tidyingMutex_);
    if (tidied_.insert({folder.identity().device, folder.identity().inode}).second) {
        PendingCopy::removeLeftovers(folder);
    }
}

std::unique_ptr<FileOperations::PreparedCopy::Parts> FileOperations::Command::prepare(
    const FileEntry& source, const FileEntry& target, Transfer transfer, const struct stat& entry,
    CopyWatch* watch, Turn turn)
{
    auto prepared = std::make_unique<Parts>(source, target, transfer, entry, turn == Turn::InTurn);
    OpenSource& in = prepared->in.emplace(openSource(source));
    checkTarget(target, in.status, turn);
    removeLeftoversOnce(target.folder);
    const CopiedMetadata metadata = CopiedMetadata::of(in.fd.get(), in.status, source.shown);
    const mode_t mode = metadata.mode();
    PendingCopy& copy = prepared->pending.emplace(prepared->target, mode);
    const CopyEnds ends{in.fd.get(), copy.fd(), source.shown, target.shown};
    // A writer breaks the lease: the copy stops at the next piece rather than going on for naught.
    // Between pieces the watch, if any, learns how far the copy got, and may stop it.
    const CopiedData data =
        copyData(ends, in.status, target.folder.identity().device, [&](off_t copied) {
            if (in.lease.held() && !in.lease.seemsIntact()) {
                throw RuntimeError(ErrorNumber::PathFileAccess, source.shown);
            }
            if (watch != nullptr) {
                watch->copied(copied);
                if (watch->stopRequested()) {
                    throw CopyCancelled();
                }
            }
        });
    if (data.written != data.size && ::ftruncate(copy.fd(), data.size) != 0) {
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    confirmUnwritten(in, ends);
    // The file was created with the mode, less what the creation mask takes away. A file system
    // without Unix permissions (a FAT stick) refuses modes it cannot store with EPERM even on
    // our own file; the copy is still whole there.
    if ((mode & creationMask()) != 0 && ::fchmod(copy.fd(), mode) != 0 && errno != EPERM &&
        errno != EOPNOTSUPP) {
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    metadata.applyTo(copy.fd(), target.shown);
    // Last, since every write above moves the modification time.
    const struct timespec times[2] = {in.status.st_atim, in.status.st_mtim};
    if (::futimens(copy.fd(), times) != 0) {
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    // A move's copy must be found in place, by its identity, before its source is deleted. A
    // copy's identity is looked up only should a later target's name be taken (sortedAlready).
    if (transfer == Transfer::Move && ::fstat(copy.fd(), &prepared->copied) != 0) {
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    return prepared;
}

// A copy made ahead was checked before the files ahead of it took their names: one of them may
// have the name now. A move's source waits for finishMoves(), open under its lease while few
// enough are.
void FileOperations::Command::publish(Parts& copy)
{
    OpenSource& in = *copy.in;
    // Taken before the name is given, which closes the copy's descriptor, but kept only once the
    // copy has its name: a copy dropped for want of room gives all of it back.
    std::optional<FlushHandle> flush = copy.transfer == Transfer::Move
                                           ? flushHandleFor(copy.pending->fd(), copy.target)
                                           : std::nullopt;
    // A free name cannot be the source, a folder or a file put in place since.
    if (!copy.pending->publishIfFree()) {
        if (!copy.checkedInTurn) {
            checkTarget(copy.target, in.status, Turn::InTurn);
        }
        copy.pending->publishReplacing();
    }
    if (flush) {
        flushHandles_.push_back(std::move(*flush));
    }
    if (copy.transfer == Transfer::Copy) {
        unidentified_.push_back(copy.target);
        closeSource(in, copy.source.shown);
        return;
    }
    sorted_.insert({copy.copied.st_dev, copy.copied.st_ino});
    UnfinishedMove move{copy.source, copy.entry, in.status, copy.target, copy.copied, nullptr};
    if (in.lease.held() && heldSources_ < heldSourcesLimit()) {
        move.held = std::make_unique<OpenSource>(std::move(in));
        ++heldSources_;
    } else {
        closeSource(in, copy.source.shown);
    }
    unfinishedMoves_.push_back(std::move(move));
}

// A handle for the flush of the copy's file system, or nothing where the command has one. The
// flush at the end goes through a copy's own descriptor: it needs no right to read the target's
// folder, and it reports a write-back failure of the copies even if another program's flush met
// it first. The copy is on the file system of the folder it was made in.
std::optional<FileOperations::Command::FlushHandle> FileOperations::Command::flushHandleFor(
    int fd, const FileEntry& target) const
{
    const dev_t device = target.folder.identity().device;
    for (const FlushHandle& handle : flushHandles_) {
        if (handle.device == device) {
            return std::nullopt;
        }
    }
    UniqueFd kept(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!kept.valid()) {
        throw RuntimeError::fromErrno(errno, target.shown);
    }
    return FlushHandle{device, std::move(kept), target.shown};
}

bool FileOperations::Command::renameFile(const FileEntry& source, const struct stat& status,
                                         const FileEntry& target)
{
    // Folders on two devices are on two file systems (or Btrfs subvolumes), which no rename
    // joins: the try would cost a system call a file for nothing.
    if (source.folder.identity().device != target.folder.identity().device) {
        return false;
    }
    const int from = source.folder.fd();
    const int to = target.folder.fd();
    // Where nothing has the target's name yet, the rename cannot meet the source itself or a
    // folder, and needs no look at the target first.
    if (::renameat2(from, source.name.constData(), to, target.name.constData(), RENAME_NOREPLACE) ==
        0) {
        sorted_.insert({status.st_dev, status.st_ino});
        return true;
    }
    if (errno == EEXIST || errno == EINVAL || errno == ENOSYS) {
        // Something is there, or the file system cannot tell: look, then replace it.
        checkTarget(target, status, Turn::InTurn);
        if (::renameat(from, source.name.constData(), to, target.name.constData()) == 0) {
            sorted_.insert({status.st_dev, status.st_ino});
            return true;
        }
    }
    const int error = errno;
    if (error == EXDEV) {
        return false;
    }
    struct stat now;
    if (error == ENOENT &&
        ::fstatat(from, source.name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        throw RuntimeError::fromErrno(errno, source.shown);
    }
    throw folderError(error, target.shown);
}

void FileOperations::Command::copy(const FileEntry& source, const FileEntry& target)
{
    // No flush, as cp: the page cache reaches the disk soon enough, and the source is still there.
    publish(*prepare(source, target, Transfer::Copy, {}, watch_, Turn::InTurn));
}

void FileOperations::Command::move(const FileEntry& source, const FileEntry& target)
{
    const struct stat entry = movedEntry(source);
    // A link is never renamed: that would move the link, while the target must get the contents.
    if (!S_ISLNK(entry.st_mode) && renameFile(source, entry, target)) {
        return;
    }
    publish(*prepare(source, target, Transfer::Move, entry, watch_, Turn::InTurn));
}

// Whether the move's source is to be deleted now: its copy is still the file under its name in
// the folder it was put in, and the source is as it was copied. False when another program has
// removed the source already; its copy is whole. Throws RuntimeError otherwise.
bool FileOperations::Command::readyToDelete(const UnfinishedMove& move) const
{
    // The target folder deleted, or the copy replaced or renamed, since: the source is all there
    // is of the file.
    struct stat now;
    if (::fstatat(move.copy.folder.fd(), move.copy.name.constData(), &now, AT_SYMLINK_NOFOLLOW) !=
        0) {
        throw folderError(errno, move.copy.shown);
    }
    if (!sameFile(now, move.copied)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, move.copy.shown);
    }
    const int folder = move.source.folder.fd();
    const QByteArray& name = move.source.name;
    if (::fstatat(folder, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        throw RuntimeError::fromErrno(errno, move.source.shown);
    }
    // Saved again under its name, touched, or (with its lease broken) opened for writing.
    if (!unchanged(move.entry, now) || (move.held && !move.held->lease.intact())) {
        throw RuntimeError(ErrorNumber::PathFileAccess, move.source.shown);
    }
    if (move.held) {
        return true;
    }
    const UniqueFd source(::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    const UniqueFd copy(::openat(move.copy.folder.fd(), move.copy.name.constData(),
                                 O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source.valid()) {
        throw RuntimeError::fromErrno(errno, move.source.shown);
    }
    if (!copy.valid()) {
        throw RuntimeError::fromErrno(errno, move.copy.shown);
    }
    struct stat sourceNow;
    struct stat copyNow;
    if (::fstat(source.get(), &sourceNow) != 0) {
        throw RuntimeError::fromErrno(errno, move.source.shown);
    }
    if (::fstat(copy.get(), &copyNow) != 0) {
        throw RuntimeError::fromErrno(errno, move.copy.shown);
    }
    if (!unchanged(move.file, sourceNow) || !sameFile(copyNow, move.copied) ||
        !sameData({source.get(), copy.get(), move.source.shown, move.copy.shown},
                  sourceNow.st_size)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, move.source.shown);
    }
    return true;
}

void FileOperations::Command::finishMoves()
{
    // One flush of each target's file system puts every copy, and its name, on the disk; one
    // flush a file would cost a disk round trip for each.
    for (const FlushHandle& handle : flushHandles_) {
        if (::syncfs(handle.fd.get()) != 0) {
            throw RuntimeError::fromErrno(errno, handle.shownTarget);
        }
    }
    flushHandles_.clear();
    std::size_t done = 0;
    const auto forgetDone = qScopeGuard([&] {
        const auto end = unfinishedMoves_.begin() + static_cast<std::ptrdiff_t>(done);
        heldSources_ -= static_cast<std::size_t>(
            std::count_if(unfinishedMoves_.begin(), end,
                          [](const UnfinishedMove& move) { return move.held != nullptr; }));
        unfinishedMoves_.erase(unfinishedMoves_.begin(), end);
    });
    for (; done < unfinishedMoves_.size(); ++done) {
        UnfinishedMove& move = unfinishedMoves_[done];
        if (!readyToDelete(move)) {
            continue;
        }
        if (::unlinkat(move.source.folder.fd(), move.source.name.constData(), 0) != 0) {
            throw RuntimeError::fromErrno(errno, move.source.shown);
        }
        if (move.held) {
            closeSource(*move.held, move.source.shown);
        }
        expectOwnDelete(move, done + 1);
    }
}

// A source deleted was perhaps one of several hard links of a file, some of them moves still to
// finish: the delete moved the file's change time, which must not be taken for another program's
// change. Where size and modification time are still as copied, the new change time is the
// delete's.
void FileOperations::Command::expectOwnDelete(const UnfinishedMove& deleted, std::size_t from)
{
    if (deleted.entry.st_nlink < 2) {
        return;
    }
    for (std::size_t later = from; later < unfinishedMoves_.size(); ++later) {
        UnfinishedMove& move = unfinishedMoves_[later];
        struct stat now;
        if (!sameFile(move.entry, deleted.entry) ||
            ::fstatat(move.source.folder.fd(), move.source.name.constData(), &now,
                      AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        struct stat expected = move.entry;
        expected.st_ctim = now.st_ctim;
        if (unchanged(expected, now)) {
            move.entry.st_ctim = now.st_ctim;
            move.file.st_ctim = now.st_ctim;
        }
    }
}

void FileOperations::Command::remove(const FileEntry& file)
{
    // Without AT_REMOVEDIR unlinkat removes a link itself, and refuses a folder (EISDIR).
    if (::unlinkat(file.folder.fd(), file.name.constData(), 0) != 0) {
        throw RuntimeError::fromErrno(errno, file.shown);
    }
}

// The creation mask is read by setting it for a moment: before any copy runs in another thread,
// whose new file would get the mode without the mask then.
FileOperations::FileOperations() : command_(std::make_unique<Command>())
{
    creationMask();
}

// Sources of moves not yet finished stay where they are: both copies are kept, none is lost.
FileOperations::~FileOperations() = default;

void FileOperations::copy(const FileEntry& source, const FileEntry& target)
{
    command_->copy(source, target);
}

void FileOperations::move(const FileEntry& source, const FileEntry& target)
{
    command_->move(source, target);
}

void FileOperations::remove(const FileEntry& file)
{
    command_->remove(file);
}

void FileOperations::finishMoves()
{
    command_->finishMoves();
}

void FileOperations::setWatch(CopyWatch* watch)
{
    command_->setWatch(watch);
}

FileOperations::PreparedCopy FileOperations::prepare(const FileEntry& source,
                                                     const FileEntry& target, Transfer transfer,
                                                     CopyWatch* watch)
{
    struct stat entry {};
    if (transfer == Transfer::Move) {
        entry = movedEntry(source);
    }
    return PreparedCopy(
        command_->prepare(source, target, transfer, entry, watch, Command::Turn::Ahead));
}

void FileOperations::publish(PreparedCopy copy)
{
    command_->publish(*copy.parts_);
}

}  // namespace runtime
