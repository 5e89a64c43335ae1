// Folder listing straight from readdir: the entry type it reports saves a stat call for almost
// every name. A large folder is decoded and sorted in pieces on several cores.
#include "folder_reader.h"

#include "natural_order.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

// Whether the bytes alone rule the name out; its UTF-8 is checked when it is decoded.
bool isHiddenOrMisleading(QByteArrayView name)
{
    return name.isEmpty() || name.startsWith('.') || name.contains('\\');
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
    if (isHiddenOrMisleading(name)) {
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
    QStringDecoder decoder = nameDecoder();
    std::optional<QString> decoded = listableName(decoder, name);
    if (!decoded) {
        return std::nullopt;
    }
    return NamedEntry{std::move(*decoded), kindAt(folderFd, name.constData(), DT_UNKNOWN)};
}

// The names of one kind as read, undecoded, packed end to end: a million of them as separate
// arrays would cost a heap block each.
struct RawNames {
    std::string bytes;
    std::vector<std::size_t> starts;

    void add(const char* name)
    {
        starts.push_back(bytes.size());
        bytes.append(name);
    }
    std::size_t size() const { return starts.size(); }
    QByteArrayView at(std::size_t i) const
    {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
        return QByteArrayView(bytes.data() + starts[i], qsizetype(end - starts[i]));
    }
};

struct FolderScan::Raw {
    DirHandle dir;
    FolderState state = FolderState::Listed;
    FolderIdentity identity;
    bool done = false;
    RawNames files;
    RawNames folders;
};

FolderScan::FolderScan(const QByteArray& nativeFolder) : raw_(std::make_unique<Raw>())
{
    raw_->dir = openFolder(nativeFolder);
    if (!raw_->dir) {
        raw_->state =
            (errno == ENOENT || errno == ENOTDIR) ? FolderState::Missing : FolderState::Unreadable;
        raw_->done = true;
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
        if (isHiddenOrMisleading(entry->d_name)) {
            continue;
        }
        const std::optional<EntryKind> kind =
            kindAt(dirfd(raw.dir.get()), entry->d_name, entry->d_type);
        if (kind) {
            (*kind == EntryKind::Files ? raw.files : raw.folders).add(entry->d_name);
        }
    }
    return raw.done;
}

namespace {

// Decodes and sorts the names in [first, last): one piece of a large folder.
std::vector<QString> decodedAndSorted(const RawNames& raw, std::size_t first, std::size_t last)
{
    QStringDecoder decoder = nameDecoder();
    std::vector<QString> names;
    names.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
        if (std::optional<QString> name = listableName(decoder, raw.at(i))) {
            names.push_back(std::move(*name));
        }
    }
    sortNaturally(names);
    return names;
}

std::vector<QString> merged(std::vector<QString>& a, std::vector<QString>& b)
{
    std::vector<QString> out;
    out.reserve(a.size() + b.size());
    std::merge(std::make_move_iterator(a.begin()), std::make_move_iterator(a.end()),
               std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()),
               std::back_inserter(out),
               [](const QString& x, const QString& y) { return naturalLess(x, y); });
    a = {};
    b = {};
    return out;
}

// A folder of a million names takes a second to sort on one core; in pieces on several, each
// sorted, then merged pairwise, it takes a fraction of that, with the same order.
std::vector<QString> decodedInOrder(const RawNames& raw)
{
    constexpr std::size_t kNamesPerPiece = 32'768;
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t pieces =
        std::clamp<std::size_t>(raw.size() / kNamesPerPiece, 1, std::min<std::size_t>(cores, 8));
    if (pieces == 1) {
        return decodedAndSorted(raw, 0, raw.size());
    }
    std::vector<std::vector<QString>> runs(pieces);
    {
        std::vector<std::jthread> workers;
        for (std::size_t p = 0; p < pieces; ++p) {
            workers.emplace_back([&, p] {
                runs[p] =
                    decodedAndSorted(raw, raw.size() * p / pieces, raw.size() * (p + 1) / pieces);
            });
        }
    }
    while (runs.size() > 1) {
        std::vector<std::vector<QString>> next((runs.size() + 1) / 2);
        {
            std::vector<std::jthread> workers;
            for (std::size_t p = 0; p + 1 < runs.size(); p += 2) {
                workers.emplace_back([&, p] { next[p / 2] = merged(runs[p], runs[p + 1]); });
            }
            if (runs.size() % 2 == 1) {
                next.back() = std::move(runs.back());
            }
        }
        runs = std::move(next);
    }
    return std::move(runs.front());
}

}  // namespace

FolderEntries FolderScan::finish()
{
    readSome(std::numeric_limits<std::size_t>::max());
    FolderEntries entries;
    entries.state = raw_->state;
    entries.identity = raw_->identity;
    if (entries.state == FolderState::Listed) {
        entries.files = decodedInOrder(raw_->files);
        entries.folders = decodedInOrder(raw_->folders);
    }
    raw_.reset();  // the folder is closed, and the raw names freed, as soon as they are done with
    return entries;
}

FolderEntries readFolderEntries(const QByteArray& nativeFolder)
{
    return FolderScan(nativeFolder).finish();
}

FolderListing readFolder(const QByteArray& nativeFolder, EntryKind kind)
{
    FolderEntries entries = readFolderEntries(nativeFolder);
    return {entries.state, std::move(kind == EntryKind::Files ? entries.files : entries.folders),
            entries.identity};
}

}  // namespace runtime
