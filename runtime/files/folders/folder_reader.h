// Reads the names in one host folder, its files and its subfolders in one pass, each under its
// exact bytes (see nameFromBytes), hidden ones left out.
#pragma once

#include "runtime/files/folders/folder_identity.h"
#include "runtime/files/folders/name_list.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace runtime {

enum class EntryKind { Files, Folders };
enum class FolderState { Listed, Missing, Unreadable };

// One folder as read: both kinds of entry, each in natural order.
struct FolderEntries {
    FolderState state = FolderState::Listed;
    FolderIdentity identity;
    NameList files;
    NameList folders;

    const NameList& names(EntryKind kind) const
    {
        return kind == EntryKind::Files ? files : folders;
    }
};

// A read in progress: opened and begun on one thread, it may be finished on another. A large
// folder is read in two parts that way, so that its first part shows whether it is large.
class FolderScan {
public:
    explicit FolderScan(const QByteArray& nativeFolder);
    ~FolderScan();
    FolderScan(FolderScan&&) noexcept;
    FolderScan& operator=(FolderScan&&) = delete;
    FolderScan(const FolderScan&) = delete;
    FolderScan& operator=(const FolderScan&) = delete;

    // Reads up to limit more entries; true once the folder has been read to its end (or could
    // not be read).
    bool readSome(std::size_t limit);
    // Reads what is left, then decodes and sorts the names.
    FolderEntries finish();

private:
    struct Raw;
    std::unique_ptr<Raw> raw_;
};

// Files are regular files and links to them; folders are folders and links to them. A link
// that leads nowhere, or round in a loop, is neither. Names starting with "." are hidden.
FolderEntries readFolderEntries(const QByteArray& nativeFolder);

// What the name in the open folder is now: a file, a folder, or nothing listable (gone, hidden,
// a link to nowhere, a device). Returns the name as the lists hold it too.
struct NamedEntry {
    QString name;
    std::optional<EntryKind> kind;
};
std::optional<NamedEntry> entryAt(int folderFd, const QByteArray& name);
// What each of the names in the host folder is now, those listable; nothing when the folder is
// no longer the one identified (gone, or another in its place). Opens the folder only for as
// long as it looks.
std::optional<std::vector<NamedEntry>> entriesNamed(const QByteArray& nativeFolder,
                                                    FolderIdentity identity,
                                                    const std::vector<QByteArray>& names);

// Whether the host folder exists and can be listed.
bool canList(const QByteArray& nativeFolder);
// Whether the host path names a folder, or a link to one.
bool isFolder(const QByteArray& nativePath);
// The folder the host path names now, if it names one.
std::optional<FolderIdentity> folderIdentity(const QByteArray& nativePath);

}  // namespace runtime
