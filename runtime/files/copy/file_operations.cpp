// The rules of a command's copies, moves and deletes: the same file is never its own target, a
// move renames where it can, a copy is published only if no other program wrote its source while
// it was read, and a moved source is deleted only after the flush, only while it is as it was
// copied and its copy is still in place.
#include "runtime/files/copy/file_operations.h"

#include "runtime/files/copy/change_listener.h"
#include "runtime/files/copy/naming_flush.h"
#include "runtime/files/copy/replace_into_trash.h"
#include "runtime/files/errors/file_status.h"
#include "runtime/files/errors/runtime_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace runtime {
namespace {

// Throws RuntimeError 70 where the target is the source itself under any name (writing it would
// destroy the data being read), 75 where it is a folder (which must not be replaced); returns
// its status, or nothing where nothing has its name (or a link leading nowhere does, which the
// new file replaces).
std::optional<struct stat> checkTarget(const FileEntry& target, const struct stat& source)
{
    struct stat status;
    if (::fstatat(target.folder.fd(), target.name.constData(), &status, 0) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw RuntimeError::fromErrno(errno, target.shown, "fstatat");
    }
    if (sameFile(status, source)) {
        throw RuntimeError(ErrorNumber::PermissionDenied, target.shown, Refusal::TargetIsSource);
    }
    if (S_ISDIR(status.st_mode)) {
        throw RuntimeError(ErrorNumber::PathFileAccess, target.shown, Refusal::TargetIsFolder);
    }
    return status;
}

// Another user may rename what the folder holds: it is open to others' writing, or it is
// another user's (its owner may rename any of its files, sticky or not). A name can then be
// exchanged for another file's between the look at a file and its rename.
bool othersMayRename(const OpenFolder& folder)
{
    struct stat status;
    if (::fstat(folder.fd(), &status) != 0) {
        return true;  // not known: looked at as if it were open
    }
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
           (status.st_uid != effectiveUser() && status.st_uid != 0);
}

constexpr int kPutBackAttempts = 100;

}  // namespace

// The creation mask is read by setting it for a moment: before any copy runs in another thread,
// whose new file would get the mode without the mask then.
FileOperations::FileOperations()
{
    creationMask();
}

// Besides what CopyMaker refuses, a file this command has put there already: on a file system
// that ignores case, "A.txt" is the "a.txt" just sorted, which must never be renamed over.
void FileOperations::checkTargetInTurn(const FileEntry& target, const struct stat& source)
{
    const std::optional<struct stat> status = checkTarget(target, source);
    if (status && placed_.contains(target, *status)) {
        throw RuntimeError(ErrorNumber::FileAlreadyExists, target.shown,
                           Refusal::PlacedByThisCommand);
    }
}

// A copy made was checked before the files ahead of it took their names: one of them may have
// the name now.
void FileOperations::publish(std::unique_ptr<PreparedCopy> copy)
{
    if (copy->stage.isNamed()) {
        placed_.addIdentified(copy->target, copy->copied);
        if (listener_ != nullptr) {
            listener_->placed(copy->target, std::nullopt, false, nullptr, copy->copied);
        }
        return;
    }
    // Taken before the name is given, which closes the copy's descriptor, but kept only once the
    // copy has its name: a copy dropped for want of room gives all of it back.
    std::optional<MoveLedger::FlushHandle> flush =
        copy->transfer == Transfer::Move ? ledger_.flushHandleFor(*copy) : std::nullopt;
    // Made onto a stick and not flushed with others: flushed alone.
    flushBeforeNaming({copy.get()});
    naming(testing::Naming::Before, copy->target.shown);
    // A free name cannot be the source, a folder or a file put in place since. What has the
    // name goes into its volume's trash.
    Replaced replaced;
    std::optional<struct stat> named;
    copy->stage.name(copy->target.shown, [&] {
        if (!copy->pending->publishIfFree(listener_ != nullptr ? &named : nullptr,
                                          &maker_.renamesKeepStatus())) {
            checkTargetInTurn(copy->target, copy->in->status);
            replaced = publishOverTarget(*copy->pending, copy->target, trashes_);
        }
        return true;
    });
    naming(testing::Naming::After, copy->target.shown);
    if (copy->stage.confirmsName()) {
        names_.add(copy->target, copy->copied);
    }
    const std::size_t step =
        listener_ != nullptr
            ? listener_->placed(copy->target, replaced.trashed, replaced.existed, nullptr, named)
            : 0;
    if (copy->transfer == Transfer::Copy) {
        // Known by its status where it took a free name: nothing of its entry is kept then.
        if (named) {
            placed_.addIdentified(copy->target, *named);
        } else {
            placed_.addNamed(copy->target);
        }
        closeSource(*copy->in, copy->source.shown);
    } else {
        placed_.addIdentified(copy->target, copy->copied);
        ledger_.add(*copy, std::move(flush), step);
    }
    if (copy->stage.endsBatch()) {
        names_.confirm();
    }
}

bool FileOperations::renameFile(const FileEntry& source, const struct stat& status,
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
        confirmRenamed(source, status, target);
        placed_.addIdentified(target, status);
        if (listener_ != nullptr) {
            listener_->renamed(target, std::nullopt, false, source, status);
        }
        return true;
    }
    CallName call = "renameat2";
    if (errno == EEXIST || errno == EINVAL || errno == ENOSYS) {
        // Something is there, or the file system cannot tell: look, then replace it. What has
        // the name goes into the trash first, and the rename follows: the file that was there
        // is in the trash at every instant, and the moved file under one of its two names.
        checkTargetInTurn(target, status);
        const Replaced replaced = trashTarget(target, trashes_);
        if (::renameat(from, source.name.constData(), to, target.name.constData()) == 0) {
            confirmRenamed(source, status, target);
            placed_.addIdentified(target, status);
            if (listener_ != nullptr) {
                listener_->renamed(target, replaced.trashed, replaced.existed, source, status);
            }
            return true;
        }
        call = "renameat";
    }
    const int error = errno;
    if (error == EXDEV) {
        return false;
    }
    struct stat now;
    if (error == ENOENT &&
        ::fstatat(from, source.name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        throw RuntimeError::fromErrno(errno, source.shown, "fstatat");
    }
    throw folderError(error, target.shown, call);
}

// In a folder others can write to, another file may take the source's name between the look at
// it and the rename (an exchange of names does it at once): what the rename moved is looked at,
// and a file that is not the one looked at goes back. Nothing is lost meanwhile: each file has a
// name at every instant. A name taken again meanwhile gets a free one beside it.
void FileOperations::confirmRenamed(const FileEntry& source, const struct stat& status,
                                    const FileEntry& target)
{
    // Looked at once a folder: only its owner may open it to others, and an owner that is
    // another user counts as one who may rename already.
    if (source.folder.identity() != renameCheckedFolder_) {
        renameCheckedFolder_ = source.folder.identity();
        othersMayRenameThere_ = othersMayRename(source.folder);
    }
    if (!othersMayRenameThere_) {
        return;
    }
    const int from = source.folder.fd();
    const int to = target.folder.fd();
    struct stat moved;
    if (::fstatat(to, target.name.constData(), &moved, AT_SYMLINK_NOFOLLOW) != 0) {
        throw folderError(errno, target.shown, "fstatat");
    }
    if (sameFile(moved, status)) {
        return;
    }
    QByteArray back = source.name;
    for (int attempt = 0;
         ::renameat2(to, target.name.constData(), from, back.constData(), RENAME_NOREPLACE) != 0;
         ++attempt) {
        if (errno != EEXIST || attempt == kPutBackAttempts) {
            throw RuntimeError::fromErrno(errno, source.shown, "renameat2");
        }
        back = source.name + ".returned-" + QByteArray::number(attempt);
    }
    throw RuntimeError(ErrorNumber::PathFileAccess, source.shown, Refusal::SourceExchanged);
}

void FileOperations::copy(const FileEntry& source, const FileEntry& target)
{
    // No flush, as cp: the page cache reaches the disk soon enough, and the source is still there.
    publish(maker_.make(source, target, Transfer::Copy, watch_));
}

void FileOperations::move(const FileEntry& source, const FileEntry& target,
                          const struct stat* checked)
{
    const struct stat entry = checked != nullptr ? *checked : movedEntry(source);
    // A link is never renamed: that would move the link, while the target must get the contents.
    if (!S_ISLNK(entry.st_mode) && renameFile(source, entry, target)) {
        return;
    }
    publish(maker_.make(source, target, Transfer::Move, watch_, &entry));
}

void FileOperations::finishMoves()
{
    // A copy whose name was not kept is removed: its move's source stays, and so do those after
    // it, while the moves before it finish.
    std::optional<RuntimeError> misnamed;
    try {
        names_.confirm();
    } catch (const RuntimeError& error) {
        misnamed = error;
    }
    try {
        ledger_.finish(listener_);
    } catch (const RuntimeError&) {
        if (!misnamed) {
            throw;
        }
    }
    if (misnamed) {
        throw *misnamed;
    }
}

void FileOperations::setWatch(CopyWatch* watch)
{
    watch_ = watch;
}

void FileOperations::setListener(ChangeListener* listener)
{
    listener_ = listener;
}

}  // namespace runtime
