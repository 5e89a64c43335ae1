// Folder listing straight from readdir: the entry type it reports saves a stat call for almost
// every name. Names are decoded as they are read into one compact list of each kind.
#include "runtime/files/folders/folder_reader.h"

#include "runtime/files/errors/unique_fd.h"
#include "runtime/files/paths/name_bytes.h"

#include <QStringDecoder>

#include <cerrno>
#include <limits>
#include <memory>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace runtime {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle openFolder(const QByteArray& nativeFolder)
{
    const int fd = open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return DirHandle(dir);
}

// The kind the entry's target has; a link is followed, as the lists show what it leads to.
std::optional<EntryKind> kindAt(int folderFd, const char* name, unsigned char type)
{
    if (type == DT_LNK || type == DT_UNKNOWN) {
        struct stat info {};
        if (fstatat(folderFd, name, &info, 0) != 0) {
            return std::nullopt;  // a dangling link, a link loop, or a name gone in the meantime
        }
        type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_REG) {
        return EntryKind::Files;
    }
    if (type == DT_DIR) {
        return EntryKind::Folders;
    }
    return std::nullopt;
}

// Hidden names are left out, as the desktop's file managers do; every other name is listed
// under its exact bytes (see nameFromBytes), even one a path could misread.
bool isHidden(QByteArrayView name)
{
    return name.isEmpty() || name.startsWith('.');
}

}  // namespace

bool canList(const QByteArray& nativeFolder)
{
    return openFolder(nativeFolder) != nullptr;
}

bool isFolder(const QByteArray& nativePath)
{
    struct stat info {};
    return stat(nativePath.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<FolderIdentity> folderIdentity(const QByteArray& nativePath)
{
    struct stat info {};
    if (stat(nativePath.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    return FolderIdentity{info.st_dev, info.st_ino};
}

std::optional<NamedEntry> entryAt(int folderFd, const QByteArray& name)
{
    if (isHidden(name)) {
        return std::nullopt;
    }
    return NamedEntry{nameFromBytes(name), kindAt(folderFd, name.constData(), DT_UNKNOWN)};
}

std::optional<std::vector<NamedEntry>> entriesNamed(const QByteArray& nativeFolder,
                                                    FolderIdentity identity,
                                                    const std::vector<QByteArray>& names)
{
    const UniqueFd folder(open(nativeFolder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!folder.valid() || fstat(folder.get(), &info) != 0 ||
        FolderIdentity{info.st_dev, info.st_ino} != identity) {
        return std::nullopt;
    }
    std::vector<NamedEntry> entries;
    entries.reserve(names.size());
    for (const QByteArray& name : names) {
        if (std::optional<NamedEntry> entry = entryAt(folder.get(), name)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

struct FolderScan::Raw {
    DirHandle dir;
    FolderState state = FolderState::Listed;
    FolderIdentity identity;
    bool done = false;
    // Decodes names byte for byte: by default a decoder drops a leading byte order mark, which
    // would list "\xEF\xBB\xBFreport.txt" as "report.txt", a name that leads to another file.
    QStringDecoder decoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom};
    QString decoded;  // one name at a time, its room reused
    NameList files;
    NameList folders;

    // Decodes the name straight into its list: the raw names are never held as well. The few
    // that are not plain UTF-8, or hold a "\", keep their bytes in the text (nameFromBytes).
    void add(NameList& names, QByteArrayView name)
    {
        if (!name.contains('\\')) {
            decoded.resize(name.size());  // UTF-8 never takes fewer bytes than UTF-16 units
            decoder.resetState();
            const QChar* end = decoder.appendToBuffer(decoded.data(), name);
            if (!decoder.hasError()) {
                names.append(QStringView(decoded.constData(), end));
                return;
            }
        }
        names.append(nameFromBytes(name));
    }
};

FolderScan::FolderScan(const QByteArray& nativeFolder) : raw_(std::make_unique<Raw>())
{
    raw_->dir = openFolder(nativeFolder);
    if (!raw_->dir) {
        raw_->state =
            (errno == ENOENT || errno == ENOTDIR) ? FolderState::Missing : FolderState::Unreadable;
        raw_->done = true;
        // A folder that could not be opened keeps the identity of what its path names, so that
        // the lists' poll reads it again only once it is another folder.
        raw_->identity = folderIdentity(nativeFolder).value_or(FolderIdentity{});
        return;
    }
    struct stat info {};
    if (fstat(dirfd(raw_->dir.get()), &info) == 0) {
        raw_->identity = {info.st_dev, info.st_ino};
    }
}

FolderScan::~FolderScan() = default;
FolderScan::FolderScan(FolderScan&&) noexcept = default;

bool FolderScan::readSome(std::size_t limit)
{
    Raw& raw = *raw_;
    for (std::size_t read = 0; !raw.done && read < limit; ++read) {
        errno = 0;
        const dirent* entry = readdir(raw.dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                raw.state = FolderState::Unreadable;
            }
            raw.done = true;
            break;
        }
        if (isHidden(entry->d_name)) {
            continue;
        }
        const std::optional<EntryKind> kind =
            kindAt(dirfd(raw.dir.get()), entry->d_name, entry->d_type);
        if (kind) {
            raw.add(*kind == EntryKind::Files ? raw.files : raw.folders, entry->d_name);
        }
    }
    return raw.done;
}

FolderEntries FolderScan::finish()
{
    readSome(std::numeric_limits<std::size_t>::max());
    FolderEntries entries;
    entries.state = raw_->state;
    entries.identity = raw_->identity;
    if (entries.state == FolderState::Listed) {
        raw_->files.sortNaturally();
        raw_->folders.sortNaturally();
        entries.files = std::move(raw_->files);
        entries.folders = std::move(raw_->folders);
    }
    raw_.reset();  // the folder is closed, and the raw names freed, as soon as they are done with
    return entries;
}

FolderEntries readFolderEntries(const QByteArray& nativeFolder)
{
    return FolderScan(nativeFolder).finish();
}

}  // namespace runtime
