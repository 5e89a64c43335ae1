// The flush of each target's file system, and the sources deleted after it only while they are as
// they were copied and their copies are still in place.
#include "runtime/files/copy/move_ledger.h"

#include "runtime/files/copy/change_listener.h"
#include "runtime/files/copy/data_copy.h"
#include "runtime/files/copy/file_deletion.h"
#include "runtime/files/errors/file_status.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/paths/name_bytes.h"
#include "runtime/files/paths/windows_path.h"

#include <QScopeGuard>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace runtime {
namespace {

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

bool sameFile(const FileStamp& a, const FileStamp& b)
{
    return a.device == b.device && a.inode == b.inode;
}

bool sameSizeAndModified(const FileStamp& a, const FileStamp& b)
{
    return a.size == b.size && a.modifiedSeconds == b.modifiedSeconds &&
           a.modifiedNanoseconds == b.modifiedNanoseconds;
}

}  // namespace

// The flush at the end goes through a copy's own descriptor: it needs no right to read the
// target's folder, and it reports a write-back failure of the copies even if another program's
// flush met it first. The copy is on the file system of the folder it was made in.
std::optional<MoveLedger::FlushHandle> MoveLedger::flushHandleFor(const PreparedCopy& copy) const
{
    const dev_t device = copy.target.folder.identity().device;
    for (const FlushHandle& handle : flushHandles_) {
        if (handle.device == device) {
            return std::nullopt;
        }
    }
    // A description of its own, read-only, where /proc gives one: a duplicate would share the
    // copy's, whose last close is what makes vfat (mounted with flush) write the renamed copy's
    // entry out with its size. Held until the moves finish, it would leave that entry on the
    // stick meanwhile as an empty file under the real name.
    const int fd = copy.pending->fd();
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const int reopened = ::open(self.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    UniqueFd kept(reopened >= 0 ? reopened : ::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!kept.valid()) {
        throw RuntimeError::fromErrno(errno, copy.target.shown, "fcntl");
    }
    return FlushHandle{device, std::move(kept), copy.target.shown};
}

void MoveLedger::add(PreparedCopy& copy, std::optional<FlushHandle> flush, std::size_t step)
{
    if (flush) {
        flushHandles_.push_back(std::move(*flush));
    }
    OpenSource& in = *copy.in;
    UnfinishedMove move{KeptFile(copy.source),
                        FileStamp::of(copy.entry),
                        FileStamp::of(in.status),
                        KeptFile(copy.target),
                        FileStamp::of(copy.copied),
                        nullptr,
                        step,
                        copy.entry.st_nlink > 1};
    if (in.lease.held() && heldSources_ < heldSourcesLimit()) {
        move.held = std::make_unique<OpenSource>(std::move(in));
        ++heldSources_;
    } else {
        closeSource(in, copy.source.shown);
    }
    unfinishedMoves_.push_back(std::move(move));
}

FileEntry MoveLedger::KeptFile::entry() const
{
    return {folder, name, shown()};
}

QString MoveLedger::KeptFile::shown() const
{
    return joinedPath(folder.path().shown, nameFromBytes(name));
}

// Whether the move's source is to be deleted now: its copy is still the file under its name in
// the folder it was put in, and the source is as it was copied. False when another program has
// removed the source already; its copy is whole. Throws RuntimeError otherwise.
bool MoveLedger::readyToDelete(const UnfinishedMove& move) const
{
    // The target folder deleted, or the copy replaced or renamed, since: the source is all there
    // is of the file.
    struct stat placed;
    if (::fstatat(move.copy.folder.fd(), move.copy.name.constData(), &placed,
                  AT_SYMLINK_NOFOLLOW) != 0) {
        throw folderError(errno, move.copy.shown(), "fstatat");
    }
    const FileStamp placedStamp = FileStamp::of(placed);
    // A file system that gives a file a new number when it is renamed (rclone) did so as the copy
    // took its name: a file of the copy's size and modification time is taken for it only if it
    // holds the source's bytes, which loses nothing whatever file it is.
    const bool renumbered = !sameFile(placedStamp, move.copied);
    if (renumbered && !sameSizeAndModified(placedStamp, move.copied)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, move.copy.shown(), Refusal::CopyReplaced);
    }
    const int folder = move.source.folder.fd();
    struct stat now;
    const QByteArray& name = move.source.name;
    if (::fstatat(folder, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        throw RuntimeError::fromErrno(errno, move.source.shown(), "fstatat");
    }
    // Saved again under its name, touched, or (with its lease broken) opened for writing.
    if (move.entry != FileStamp::of(now) || (move.held && !move.held->lease.intact())) {
        throw RuntimeError(ErrorNumber::PathFileAccess, move.source.shown(),
                           Refusal::MovedSourceChanged);
    }
    if (move.held && !renumbered) {
        return true;
    }
    const UniqueFd source(::openat(folder, name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    const UniqueFd copy(::openat(move.copy.folder.fd(), move.copy.name.constData(),
                                 O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source.valid()) {
        throw RuntimeError::fromErrno(errno, move.source.shown(), "openat");
    }
    if (!copy.valid()) {
        throw RuntimeError::fromErrno(errno, move.copy.shown(), "openat");
    }
    struct stat sourceNow;
    struct stat copyNow;
    if (::fstat(source.get(), &sourceNow) != 0) {
        throw RuntimeError::fromErrno(errno, move.source.shown(), "fstat");
    }
    if (::fstat(copy.get(), &copyNow) != 0) {
        throw RuntimeError::fromErrno(errno, move.copy.shown(), "fstat");
    }
    const QString shownSource = move.source.shown();
    if (move.file != FileStamp::of(sourceNow) || !runtime::sameFile(copyNow, placed) ||
        !sameData({source.get(), copy.get(), shownSource, move.copy.shown()}, sourceNow.st_size)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, shownSource,
                           Refusal::RenumberedCopyDiffers);
    }
    return true;
}

void MoveLedger::finish(ChangeListener* listener)
{
    // One flush of each target's file system puts every copy, and its name, on the disk; one
    // flush a file would cost a disk round trip for each.
    for (const FlushHandle& handle : flushHandles_) {
        if (::syncfs(handle.fd.get()) != 0) {
            throw RuntimeError::fromErrno(errno, handle.shownTarget, "syncfs");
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
        const FileEntry source = move.source.entry();
        removeEntry(source);
        if (listener != nullptr) {
            listener->sourceDeleted(move.step, source);
        }
        if (move.held) {
            closeSource(*move.held, source.shown);
        }
        expectOwnDelete(move, done + 1);
    }
}

// A source deleted was perhaps one of several hard links of a file, some of them moves still to
// finish: the delete moved the file's change time, which must not be taken for another program's
// change. Where size and modification time are still as copied, the new change time is the
// delete's. A link that cannot be looked at now is left as it was, for readyToDelete() to meet.
void MoveLedger::expectOwnDelete(const UnfinishedMove& deleted, std::size_t from)
{
    if (!deleted.linked) {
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
        const FileStamp nowStamp = FileStamp::of(now);
        FileStamp expected = move.entry;
        expected.changedSeconds = nowStamp.changedSeconds;
        expected.changedNanoseconds = nowStamp.changedNanoseconds;
        if (expected == nowStamp) {
            move.entry = expected;
            move.file.changedSeconds = nowStamp.changedSeconds;
            move.file.changedNanoseconds = nowStamp.changedNanoseconds;
        }
    }
}

}  // namespace runtime
