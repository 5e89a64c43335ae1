// One trash folder of the desktop's trash (the freedesktop.org trash standard): its files/
// and info/ folders, a place reserved in it for a file, and the files moved into it.
#pragma once

#include "runtime/files/folders/open_folder.h"
#include "runtime/files/trash/trash_folders.h"

#include <QByteArray>

#include <sys/stat.h>

#include <ctime>
#include <optional>

namespace runtime {

// A file as it lies in a trash: its name in files/, its description in info/.
struct TrashedFile {
    OpenFolder files;
    OpenFolder info;
    QByteArray name;     // in files/; the description is name + ".trashinfo" in info/
    struct stat status;  // the file as it was put there
};

class TrashCan {
public:
    // A trash on a volume names its files in their descriptions relative to the volume's top
    // folder, the home trash by their whole path. Its folders are made by the first reserve().
    explicit TrashCan(TrashFolders folders);

    // A place for one file in the trash: its description written, its name in files/ free until
    // the file takes it. Given up again (the description removed) unless taken.
    class Slot {
    public:
        Slot(const TrashFolders::Made& folders, QByteArray name);
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&&) = delete;
        ~Slot();

        int filesFd() const { return folders_->files.fd(); }
        const TrashFolders::Made& folders() const { return *folders_; }
        const QByteArray& name() const { return name_; }
        // The file has the slot's name in files/ now: the slot is kept, as the file lying there.
        TrashedFile take();

    private:
        const TrashFolders::Made* folders_;
        QByteArray name_;  // empty once taken or moved from
    };

    // A place for file, or none where the volume can have no trash at all (see
    // TrashFolders::made), the file then to be deleted or replaced for good. Throws
    // RuntimeError, naming the cause, where the trash should take it and cannot: read-only, full,
    // a link or another user's folder in its place.
    //
    // A name in files/ held by a file without its description is looked at and passed over, or
    // with NameInFiles::LeftToTheRename left for putIn's rename to find taken: a look into files/
    // waits for every rename into it that another thread makes meanwhile.
    enum class NameInFiles { LookedAt, LeftToTheRename };
    std::optional<Slot> reserve(const FileEntry& file,
                                NameInFiles nameInFiles = NameInFiles::LookedAt);
    // Moves file into the trash by a rename, or returns nothing, the file left as it was, where
    // the volume can have no trash. Throws RuntimeError, the file left as it was, where the file
    // or the trash cannot be had.
    std::optional<TrashedFile> moveIn(const FileEntry& file);
    // Moves file into the place reserved for it, as moveIn does; the place is given up if the
    // file cannot go in. Returns nothing, the file left as it was, where the slot's name is taken
    // in files/ after all. It reads only what the trash was made with, so it may run while
    // another thread reserves the next places.
    std::optional<TrashedFile> putIn(const FileEntry& file, Slot slot);

    // Whether a trash name can be given to another file by a rename in one call: false once the
    // file system has refused to (most FUSE file systems refuse RENAME_EXCHANGE).
    bool exchangesNames() const { return exchangesNames_; }
    void noteExchangeRefused() { exchangesNames_ = false; }

private:
    QByteArray descriptionOf(const FileEntry& file);
    const QByteArray& folderPath(const FileEntry& file);
    const QByteArray& deletionDate();

    TrashFolders folders_;
    bool exchangesNames_ = true;
    // The local time of the second it was made for: a clock's look at the time zone (a stat of
    // /etc/localtime) and its formatting cost a file more than a rename, and a Delete takes
    // thousands of files a second.
    std::time_t dateMadeFor_ = -1;
    QByteArray date_;
    // The path of the folder the last file came from, as the kernel had it when the command first
    // came to a file of it: asking costs a file as much as writing its description.
    std::optional<FolderIdentity> pathFolder_;
    QByteArray path_;
};

// Renames within one file system, never over an existing name: by RENAME_NOREPLACE, or where a
// file system lacks it, by a look first. Returns 0 or the errno.
int renameWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to);

}  // namespace runtime
