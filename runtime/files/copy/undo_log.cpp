// Recording a command's changes as it makes them, in the order it makes them.
#include "runtime/files/copy/undo_log.h"

#include "runtime/files/errors/runtime_error.h"

#include <fcntl.h>

#include <cerrno>

namespace runtime {

FileAddress FileAddress::of(const FileEntry& file)
{
    return {file.folder.path(), file.folder.identity(), file.name, file.shown};
}

FileEntry FileAddress::reopen() const
{
    return {OpenFolder(folder, identity), name, shown};
}

std::unique_ptr<const UndoLog::Trashed> UndoLog::addressOf(const TrashedFile& file)
{
    const QByteArray info = file.name + ".trashinfo";
    return std::make_unique<const Trashed>(
        Trashed{{file.files.path(), file.files.identity(), file.name, QString::fromUtf8(file.name)},
                {file.info.path(), file.info.identity(), info, QString::fromUtf8(info)},
                file.status});
}

void UndoLog::deleted(const FileEntry& file, const std::optional<TrashedFile>& trashed)
{
    Step step;
    step.trashedFrom = FileAddress::of(file);
    if (trashed) {
        step.trashed = addressOf(*trashed);
    }
    steps_.push_back(std::move(step));
}

std::size_t UndoLog::placed(const FileEntry& target, const std::optional<TrashedFile>& trashed,
                            bool replaced, const FileEntry* movedFrom,
                            const std::optional<struct stat>& known)
{
    Step step;
    step.placed = FileAddress::of(target);
    // Taken after the last change of the name, which moves the change time.
    if (known) {
        step.placedStatus = *known;
    } else if (::fstatat(target.folder.fd(), target.name.constData(), &step.placedStatus,
                         AT_SYMLINK_NOFOLLOW) != 0) {
        throw RuntimeError::fromErrno(errno, target.shown, "fstatat");
    }
    if (movedFrom != nullptr) {
        step.movedFrom = FileAddress::of(*movedFrom);
    }
    if (replaced || trashed) {
        step.trashedFrom = step.placed;
    }
    if (trashed) {
        step.trashed = addressOf(*trashed);
    }
    steps_.push_back(std::move(step));
    return steps_.size() - 1;
}

std::size_t UndoLog::renamed(const FileEntry& target, const std::optional<TrashedFile>& trashed,
                             bool replaced, const FileEntry& movedFrom, const struct stat& status)
{
    const std::size_t step = placed(target, trashed, replaced, &movedFrom, status);
    steps_.back().renamed = true;
    return step;
}

void UndoLog::sourceDeleted(std::size_t step, const FileEntry& source)
{
    steps_.at(step).movedFrom = FileAddress::of(source);
}

}  // namespace runtime
