// Putting a file into a trash as the freedesktop.org trash standard has it: first its
// description, whose name is reserved by creating it, then the file itself by a rename, which
// costs no copy.
#include "runtime/files/trash/trash_can.h"

#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/errors/unique_fd.h"

#include <QDateTime>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace runtime {
namespace {

const QByteArray kInfoSuffix = QByteArrayLiteral(".trashinfo");
// Room for the suffix and a number in a name of at most 255 bytes.
constexpr qsizetype kLongestBase = 200;
constexpr int kNameAttempts = 10000;
const QString kNoDescription = QStringLiteral("описание файла не записать");
const QString kNoName = QStringLiteral("свободного имени в ней не найти");

QByteArray infoName(const QByteArray& name)
{
    return name + kInfoSuffix;
}

// A long name cut to fit, at a character's start, so that it stays valid UTF-8.
QByteArray shortened(const QByteArray& name)
{
    if (name.size() <= kLongestBase) {
        return name;
    }
    qsizetype end = kLongestBase;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return name.left(end);
}

// "photo.jpg", then "photo.2.jpg", "photo.3.jpg"...: the desktop's file managers number
// trashed namesakes so too.
QByteArray candidate(const QByteArray& base, int attempt)
{
    if (attempt == 1) {
        return base;
    }
    const qsizetype dot = base.lastIndexOf('.');
    const QByteArray number = '.' + QByteArray::number(attempt);
    return dot > 0 ? base.left(dot) + number + base.mid(dot) : base + number;
}

// Whether a file holds name in files/; throws where files/ cannot be looked into.
bool takenInFiles(const TrashFolders::Made& folders, const QByteArray& name, const QString& file,
                  const QByteArray& topdir)
{
    struct stat taken;
    if (::fstatat(folders.files.fd(), name.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    if (const int error = errno; error != ENOENT) {
        throw trashRefusal(file, folders.files.path().native, topdir, kNoName, error, "fstatat");
    }
    return false;
}

}  // namespace

int renameWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system that cannot tell (FUSE): only a program racing this one could slip in.
    struct stat taken;
    if (::fstatat(toFolder, to, &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return ::renameat(fromFolder, from, toFolder, to) == 0 ? 0 : errno;
}

TrashCan::TrashCan(TrashFolders folders) : folders_(std::move(folders)) {}

TrashCan::Slot::Slot(const TrashFolders::Made& folders, QByteArray name)
    : folders_(&folders), name_(std::move(name))
{
}

TrashCan::Slot::Slot(Slot&& other) noexcept
    : folders_(other.folders_), name_(std::exchange(other.name_, {}))
{
}

// A description without its file would list a file the trash does not have.
TrashCan::Slot::~Slot()
{
    if (!name_.isEmpty()) {
        static_cast<void>(::unlinkat(folders_->info.fd(), infoName(name_).constData(), 0));
    }
}

TrashedFile TrashCan::Slot::take()
{
    TrashedFile trashed{folders_->files, folders_->info, std::exchange(name_, {}), {}};
    if (::fstatat(trashed.files.fd(), trashed.name.constData(), &trashed.status,
                  AT_SYMLINK_NOFOLLOW) != 0) {
        throw RuntimeError::fromErrno(errno, QString::fromUtf8(trashed.name), "fstatat");
    }
    return trashed;
}

const QByteArray& TrashCan::deletionDate()
{
    const std::time_t now = std::time(nullptr);
    if (now != dateMadeFor_) {
        date_ = QDateTime::fromSecsSinceEpoch(now)
                    .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                    .toUtf8();
        dateMadeFor_ = now;
    }
    return date_;
}

// The folder's path as the kernel has it (through the open folder, whatever was renamed since the
// list read it), ending in "/".
const QByteArray& TrashCan::folderPath(const FileEntry& file)
{
    if (pathFolder_ == file.folder.identity()) {
        return path_;
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(file.folder.fd());
    QByteArray folder(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(self.constData(), folder.data(), folder.size());
    if (length <= 0 || length >= folder.size()) {
        throw RuntimeError::fromErrno(length < 0 ? errno : ENAMETOOLONG, file.shown, "readlink");
    }
    folder.truncate(length);
    path_ = folder.endsWith('/') ? folder : folder + '/';
    pathFolder_ = file.folder.identity();
    return path_;
}

// The file's path relative to the volume's top for a trash on the volume.
QByteArray TrashCan::descriptionOf(const FileEntry& file)
{
    QByteArray path = folderPath(file) + file.name;
    if (const QByteArray topdir = folders_.topdir(); !topdir.isEmpty()) {
        const QByteArray top = topdir.endsWith('/') ? topdir : topdir + '/';
        if (path.startsWith(top)) {
            path = path.mid(top.size());
        }
    }
    // Byte for byte: a name that is not UTF-8 comes back under its own bytes.
    return "[Trash Info]\nPath=" + path.toPercentEncoding("/") +
           "\nDeletionDate=" + deletionDate() + '\n';
}

std::optional<TrashCan::Slot> TrashCan::reserve(const FileEntry& file, NameInFiles nameInFiles)
{
    const QByteArray description = descriptionOf(file);
    // Made only now, for a file that is to go in.
    const TrashFolders::Made* folders = folders_.made(file.shown);
    if (folders == nullptr) {
        return std::nullopt;
    }
    const QByteArray& infoPath = folders->info.path().native;
    const QByteArray base = shortened(file.name);
    for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
        const QByteArray name = candidate(base, attempt);
        UniqueFd info(::openat(folders->info.fd(), infoName(name).constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!info.valid()) {
            const int error = errno;
            if (error == EEXIST) {
                continue;
            }
            throw trashRefusal(file.shown, infoPath, folders_.topdir(), kNoDescription, error,
                               "openat");
        }
        Slot slot(*folders, name);
        if (nameInFiles == NameInFiles::LookedAt &&
            takenInFiles(*folders, name, file.shown, folders_.topdir())) {
            continue;  // a file without its description: its name stays its own
        }
        const ssize_t written =
            ::write(info.get(), description.constData(), static_cast<size_t>(description.size()));
        // A short write is a full disk that said so only by stopping.
        if (written != description.size()) {
            const int error = written < 0 ? errno : ENOSPC;
            throw trashRefusal(file.shown, infoPath, folders_.topdir(), kNoDescription, error,
                               "write");
        }
        if (const int error = info.close()) {
            throw trashRefusal(file.shown, infoPath, folders_.topdir(), kNoDescription, error,
                               "close");
        }
        return slot;
    }
    throw trashRefusal(file.shown, folders->files.path().native, folders_.topdir(), kNoName);
}

std::optional<TrashedFile> TrashCan::moveIn(const FileEntry& file)
{
    std::optional<Slot> slot = reserve(file);
    if (!slot) {
        return std::nullopt;
    }
    std::optional<TrashedFile> trashed = putIn(file, std::move(*slot));
    if (!trashed) {
        // Free when looked at: another program named a file there meanwhile.
        throw trashRefusal(file.shown, folders_.made(file.shown)->files.path().native,
                           folders_.topdir(), kNoName, EEXIST, "renameat2");
    }
    return trashed;
}

std::optional<TrashedFile> TrashCan::putIn(const FileEntry& file, Slot slot)
{
    // Delete takes files and links, never a folder: looked at just before the rename, whenever
    // the slot was reserved.
    struct stat entry;
    if (::fstatat(file.folder.fd(), file.name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        throw RuntimeError::fromErrno(errno, file.shown, "fstatat");
    }
    if (S_ISDIR(entry.st_mode)) {
        throw RuntimeError::fromErrno(EISDIR, file.shown, "fstatat");
    }
    const int error = renameWithoutReplacing(file.folder.fd(), file.name.constData(),
                                             slot.filesFd(), slot.name().constData());
    if (error == 0) {
        return slot.take();
    }
    if (error == EEXIST) {
        return std::nullopt;
    }
    // The file's own folder refusing (read-only, sticky, the file gone) is the file's failure,
    // as a deletion's without a trash would be; only a trash that takes nothing is the trash's.
    if (::faccessat(slot.filesFd(), ".", W_OK | X_OK, AT_EACCESS) == 0 || error == ENOENT) {
        throw RuntimeError::fromErrno(error, file.shown, "renameat2");
    }
    throw trashRefusal(file.shown, slot.folders().files.path().native, folders_.topdir(),
                       QStringLiteral("файл в неё не перенести"), error, "renameat2");
}

}  // namespace runtime
