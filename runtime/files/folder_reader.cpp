// Folder listing straight from readdir: the entry type it reports saves a stat call for almost
// every name, which keeps a folder of 100 000 files quick to open.
#include "folder_reader.h"

#include "natural_order.h"

#include <QStringDecoder>

#include <cerrno>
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

bool hasKind(DIR* dir, const dirent& entry, EntryKind kind)
{
    unsigned char type = entry.d_type;
    if (type == DT_LNK || type == DT_UNKNOWN) {
        struct stat info {};
        if (fstatat(dirfd(dir), entry.d_name, &info, 0) != 0) {
            return false;  // a dangling link, a link loop, or a name gone in the meantime
        }
        type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    return type == (kind == EntryKind::Files ? DT_REG : DT_DIR);
}

// Whether the entry's own type already rules it out, so that neither its name is decoded nor
// its file status read: opening a folder reads it once for its subfolders and once for its
// files, and each pass skips the other kind.
bool isOtherKind(const dirent& entry, EntryKind kind)
{
    const unsigned char type = entry.d_type;
    return type != DT_LNK && type != DT_UNKNOWN &&
           type != (kind == EntryKind::Files ? DT_REG : DT_DIR);
}

// Decodes names byte for byte: by default a decoder drops a leading byte order mark, which
// would list "\xEF\xBB\xBFreport.txt" as "report.txt", a name that leads to another file.
QStringDecoder nameDecoder()
{
    return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                    QStringDecoder::Flag::ConvertInitialBom);
}

// The name as shown, or nothing when it must not be listed.
std::optional<QString> listableName(QStringDecoder& decoder, QByteArrayView name)
{
    if (name.isEmpty() || name.startsWith('.') || name.contains('\\')) {
        return std::nullopt;
    }
    decoder.resetState();
    QString decoded = decoder(name);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

}  // namespace

bool isListableName(const QByteArray& name)
{
    QStringDecoder decoder = nameDecoder();
    return listableName(decoder, name).has_value();
}

bool canList(const QByteArray& nativeFolder)
{
    return openFolder(nativeFolder) != nullptr;
}

bool isFolder(const QByteArray& nativePath)
{
    struct stat info {};
    return stat(nativePath.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

FolderListing readFolder(const QByteArray& nativeFolder, EntryKind kind)
{
    FolderListing listing;
    const DirHandle dir = openFolder(nativeFolder);
    if (!dir) {
        listing.state =
            (errno == ENOENT || errno == ENOTDIR) ? FolderState::Missing : FolderState::Unreadable;
        return listing;
    }
    struct stat folder {};
    if (fstat(dirfd(dir.get()), &folder) == 0) {
        listing.identity = {folder.st_dev, folder.st_ino};
    }
    QStringDecoder decoder = nameDecoder();
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                listing.state = FolderState::Unreadable;
                listing.names.clear();
                return listing;
            }
            break;
        }
        if (isOtherKind(*entry, kind)) {
            continue;
        }
        std::optional<QString> name = listableName(decoder, entry->d_name);
        if (name && hasKind(dir.get(), *entry, kind)) {
            listing.names.push_back(std::move(*name));
        }
    }
    sortNaturally(listing.names);
    return listing;
}

}  // namespace runtime
