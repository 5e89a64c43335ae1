// Recording a command's changes as it makes them, in the order it makes them.
#include "runtime/files/copy/undo_log.h"

#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/paths/name_bytes.h"
#include "runtime/files/paths/windows_path.h"

#include <fcntl.h>

#include <cerrno>
#include <limits>

namespace runtime {

// Builds the record of one command as its changes are reported and answers the questions a
// take-back asks of it. Each report fills a Step on the stack, turning folders and names into
// numbers, and appends it only when complete, so a throw on the way leaves no half-made step. The
// accessors read the step's flags to tell a deletion, a placing, a move and a replacement apart. A
// take-back turns the numbers into files again through reopen(), with folders opened on first use
// and kept in the caller's OpenedFolders.
static_assert(sizeof(UndoLog::Step) <= 64, "a step a file is kept small");

std::optional<UndoLog::File> UndoLog::Step::placed() const
{
    return (flags_ & Placed) != 0 ? std::optional(file()) : std::nullopt;
}

std::optional<UndoLog::File> UndoLog::Step::movedFrom() const
{
    return (flags_ & Moved) != 0 ? std::optional(File{movedFolder_, movedName_}) : std::nullopt;
}

// A step without Placed is a deletion, so its file is the one removed. A replaced file bore the
// target's name, so file() serves for it as well as for the new one.
std::optional<UndoLog::File> UndoLog::Step::trashedFrom() const
{
    return (flags_ & Placed) == 0 || (flags_ & Replaced) != 0 ? std::optional(file())
                                                              : std::nullopt;
}

// The step's number counts from 1, so number 1 is trashed_.at(0) and 0 stays free to mean none.
const UndoLog::Trashed* UndoLog::trashed(const Step& step) const
{
    return step.trashed_ != 0 ? &trashed_.at(step.trashed_ - 1) : nullptr;
}

const OpenFolder& UndoLog::reopenFolder(std::uint8_t folder, OpenedFolders& opened) const
{
    const Folder& recorded = folders_.at(folder);
    // Sized by the folders recorded so far, so that the number is a valid index. The reference
    // returned points into this vector and lasts only until a later resize moves its elements.
    opened.resize(folders_.size());
    std::optional<OpenFolder>& open = opened[folder];
    if (!open) {
        // If opening throws, the slot stays empty and the next call tries again.
        open.emplace(recorded.path, recorded.identity);
    }
    return *open;
}

FileEntry UndoLog::reopen(File file, OpenedFolders& opened) const
{
    return {reopenFolder(file.folder, opened), names_.at(file.name).toByteArray(), shown(file)};
}

FileEntry UndoLog::reopenDescription(const Trashed& trashed, OpenedFolders& opened) const
{
    // The suffix is joined to the raw bytes, not to the decoded name, so a name that is not valid
    // text still leads to its description.
    const QByteArray name = names_.at(trashed.file.name).toByteArray() + ".trashinfo";
    return {reopenFolder(trashed.infoFolder, opened), name,
            joinedPath(folders_.at(trashed.infoFolder).path.shown, nameFromBytes(name))};
}

QString UndoLog::shown(File file) const
{
    return joinedPath(folders_.at(file.folder).path.shown, nameFromBytes(names_.at(file.name)));
}

// A command works in a few folders (its source, its target and their trashes): a look through
// them all costs less than any index would.
std::uint8_t UndoLog::folderOf(const OpenFolder& folder)
{
    for (std::size_t number = 0; number < folders_.size(); ++number) {
        const Folder& recorded = folders_[number];
        // The paths count as well as the identity: one folder reached by two paths gets two
        // numbers, so each file is shown and reopened by the path it was reported under.
        if (recorded.identity == folder.identity() &&
            recorded.path.native == folder.path().native &&
            recorded.path.shown == folder.path().shown) {
            return static_cast<std::uint8_t>(number);
        }
    }
    // Numbers 0 to 255 fit the byte. With 255 folders recorded the next gets number 255; with 256
    // this throws, as a cast would wrap to 0 and name the wrong folder.
    if (folders_.size() > std::numeric_limits<std::uint8_t>::max()) {
        throw RuntimeError(ErrorNumber::Internal, folder.path().shown, Refusal::RecordFull);
    }
    folders_.push_back({folder.path(), folder.identity()});
    return static_cast<std::uint8_t>(folders_.size() - 1);
}

void UndoLog::noteFile(Step& step, const FileEntry& file)
{
    step.folder_ = folderOf(file.folder);
    step.name_ = names_.add(file.name);
}

// Needs noteFile() to have run on the step, since the source's name is compared with the one
// recorded there.
void UndoLog::noteMovedFrom(Step& step, const FileEntry& source)
{
    step.movedFolder_ = folderOf(source.folder);
    // A sort keeps each file's name: the bytes are recorded once for both.
    step.movedName_ = names_.at(step.name_) == source.name ? step.name_ : names_.add(source.name);
    step.flags_ |= Step::Moved;
}

void UndoLog::noteTrashed(Step& step, const TrashedFile& trashed)
{
    const std::uint8_t infoFolder = folderOf(trashed.info);
    trashed_.push_back({FileStamp::of(trashed.status),
                        {folderOf(trashed.files), names_.add(trashed.name)},
                        infoFolder});
    // The size after the push is the new entry's index plus 1, the form trashed() expects.
    step.trashed_ = static_cast<std::uint32_t>(trashed_.size());
}

void UndoLog::deleted(const FileEntry& file, const std::optional<TrashedFile>& trashed)
{
    // The flags stay 0, which is what marks the step as a deletion.
    Step step;
    noteFile(step, file);
    if (trashed) {
        noteTrashed(step, *trashed);
    }
    steps_.push_back(step);
}

std::size_t UndoLog::placed(const FileEntry& target, const std::optional<TrashedFile>& trashed,
                            bool replaced, const FileEntry* movedFrom,
                            const std::optional<struct stat>& known)
{
    Step step;
    // Taken after the last change of the name, which moves the change time.
    if (known) {
        step.placedStatus_ = FileStamp::of(*known);
    } else {
        struct stat status;
        if (::fstatat(target.folder.fd(), target.name.constData(), &status, AT_SYMLINK_NOFOLLOW) !=
            0) {
            throw RuntimeError::fromErrno(errno, target.shown, "fstatat");
        }
        step.placedStatus_ = FileStamp::of(status);
    }
    noteFile(step, target);
    // Assigned, not added, so it has to come before noteMovedFrom(), which adds Moved to it.
    step.flags_ = Step::Placed;
    if (replaced || trashed) {
        step.flags_ |= Step::Replaced;
    }
    if (movedFrom != nullptr) {
        noteMovedFrom(step, *movedFrom);
    }
    if (trashed) {
        noteTrashed(step, *trashed);
    }
    steps_.push_back(step);
    return steps_.size() - 1;
}

std::size_t UndoLog::renamed(const FileEntry& target, const std::optional<TrashedFile>& trashed,
                             bool replaced, const FileEntry& movedFrom, const struct stat& status)
{
    // Passing the status as known is what spares placed() its fstatat. The step it appended is the
    // last one, so Renamed can be set on back().
    const std::size_t step = placed(target, trashed, replaced, &movedFrom, status);
    steps_.back().flags_ |= Step::Renamed;
    return step;
}

// Completes a step recorded as a copy, once its source is gone. Steps are only appended, so the
// number placed() returned still names the same one.
void UndoLog::sourceDeleted(std::size_t step, const FileEntry& source)
{
    noteMovedFrom(steps_.at(step), source);
}

}  // namespace runtime
