// A copy made: its source opened under its guard, its data copied in pieces with checks between
// them, its permission bits, ACL, attributes and times set, and the source confirmed unwritten.
#include "runtime/files/copy/copy_maker.h"

#include "runtime/files/copy/copied_metadata.h"
#include "runtime/files/copy/copy_watch.h"
#include "runtime/files/copy/data_copy.h"
#include "runtime/files/errors/file_status.h"
#include "runtime/files/errors/runtime_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace runtime {

// Copies made meanwhile in other threads wait, so that none of their hidden files is taken for a
// leftover.
void CopyMaker::removeLeftoversOnce(const OpenFolder& folder) const
{
    const std::lock_guard lock(tidyingMutex_);
    if (tidied_.insert({folder.identity().device, folder.identity().inode}).second) {
        PendingCopy::removeLeftovers(folder);
    }
}

std::unique_ptr<PreparedCopy> CopyMaker::make(const FileEntry& source, const FileEntry& target,
                                              Transfer transfer, CopyWatch* watch,
                                              const struct stat* movedSource) const
{
    struct stat entry {};
    if (transfer == Transfer::Move) {
        entry = movedSource != nullptr ? *movedSource : movedEntry(source);
    }
    const FileSystemKind targetKind =
        fileSystems_.of(target.folder.fd(), target.folder.identity().device);
    auto prepared = std::make_unique<PreparedCopy>(source, target, transfer, entry,
                                                   targetKind.flushesBeforeNaming());
    // The target is not looked at: where its name is free, as it mostly is, the name is all the
    // copy needs, and where it is taken the copy is checked against what has it as it is named.
    OpenSource& in = prepared->in.emplace(openSource(source, fileSystems_));
    // Another file given the name since the look at the move's source, which is the one to move.
    if (transfer == Transfer::Move && !S_ISLNK(entry.st_mode) && !sameFile(in.status, entry)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, source.shown, Refusal::SourceExchanged);
    }
    removeLeftoversOnce(target.folder);
    const bool modeMadeUp = fileSystems_.of(in.fd.get(), in.status.st_dev).modesMadeUp();
    const CopiedMetadata metadata =
        CopiedMetadata::of(in.fd.get(), in.status, modeMadeUp, source.shown);
    const mode_t mode = metadata.mode();
    // A copy flushed before its name (CopyStage sees to it) keeps its descriptor until named.
    PendingCopy& copy = prepared->pending.emplace(
        prepared->target, mode, targetKind.mayHoldUnnamedFiles(), targetKind.flushesBeforeNaming());
    const CopyEnds ends{in.fd.get(), copy.fd(), source.shown, target.shown};
    // A writer breaks the lease: the copy stops at the next piece rather than going on for naught.
    // Between pieces the watch, if any, learns how far the copy got, and may stop it.
    const CopiedData data =
        copyData(ends, in.status,
                 {target.folder.identity().device, targetKind.takesSentPagesInSmallRequests()},
                 [&](off_t copied) {
                     if (in.lease.held() && !in.lease.seemsIntact()) {
                         throw RuntimeError(ErrorNumber::PathFileAccess, source.shown,
                                            Refusal::SourceWritten);
                     }
                     if (watch != nullptr) {
                         watch->copied(copied);
                         if (watch->stopRequested()) {
                             throw CopyCancelled();
                         }
                     }
                 });
    if (data.written != data.size && ::ftruncate(copy.fd(), data.size) != 0) {
        throw RuntimeError::fromErrno(errno, target.shown, "ftruncate");
    }
    confirmUnwritten(in, ends);
    // The file was created with the mode, less what the creation mask takes away. A file system
    // without Unix permissions (a FAT stick) refuses modes it cannot store with EPERM even on
    // our own file; the copy is still whole there.
    if ((mode & creationMask()) != 0 && ::fchmod(copy.fd(), mode) != 0 && errno != EPERM &&
        errno != EOPNOTSUPP) {
        throw RuntimeError::fromErrno(errno, target.shown, "fchmod");
    }
    metadata.applyTo(copy.fd(), target.shown);
    if (targetKind.keepsTimesOnlySetAfterClose()) {
        copy.closeWriter();
    }
    // Last, since every write above moves the modification time.
    const struct timespec times[2] = {in.status.st_atim, in.status.st_mtim};
    if (::futimens(copy.fd(), times) != 0) {
        throw RuntimeError::fromErrno(errno, target.shown, "futimens");
    }
    // A move's copy must be found in place, by its identity, before its source is deleted; one
    // whose name is confirmed afterwards, before it is removed for a name its driver changed.
    if ((transfer == Transfer::Move || prepared->stage.confirmsName()) &&
        ::fstat(copy.fd(), &prepared->copied) != 0) {
        throw RuntimeError::fromErrno(errno, target.shown, "fstat");
    }
    return prepared;
}

bool CopyMaker::nameIfFree(PreparedCopy& copy, bool namesDifferBeyondCase) const
{
    if (copy.transfer != Transfer::Copy || copy.stage.confirmsName()) {
        return false;
    }
    // A hidden copy (on a share) is named ahead only where its folder tells names apart by case
    // too, as found once a device: a share's server may keep its files on a disk that ignores
    // case, which the kernel cannot tell.
    if (!copy.pending->isUnnamed() && !namesDifferBeyondCase &&
        caseFolded_.answer(copy.target.folder.identity().device,
                           [&] { return copy.pending->hiddenNameFoldsCase(); })) {
        return false;
    }
    // Its source was confirmed unwritten as the copy was made, and goes first: a failure to let
    // it go then leaves nothing named.
    std::optional<struct stat> named;
    const bool free = copy.stage.name(copy.target.shown, [&] {
        closeSource(*copy.in, copy.source.shown);
        return copy.pending->publishIfFree(&named, &renamesKeepStatus_);
    });
    if (!free) {
        return false;
    }
    copy.copied = *named;
    return true;
}

void CopyMaker::withdraw(const PreparedCopy& copy) const
{
    struct stat now;
    const int folder = copy.target.folder.fd();
    const char* name = copy.target.name.constData();
    // A copy left under its name is whole, its source still there: beside the failure or the
    // cancel the run reports already, a failed withdrawal has nothing to add.
    if (copy.stage.isNamed() && ::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(now, copy.copied)) {
        static_cast<void>(::unlinkat(folder, name, 0));
    }
}

}  // namespace runtime
