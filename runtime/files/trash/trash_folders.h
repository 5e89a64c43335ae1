// Where one trash lies, and its folders, made there only when the first file goes in: a copy or
// a Sort that replaces nothing leaves no trash behind on a stick or in the home folder.
#pragma once

#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/errors/unique_fd.h"
#include "runtime/files/folders/open_folder.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <optional>

namespace runtime {

class TrashFolders {
public:
    // The trash's two folders, each a real folder (no link) of the user's, kept open from the
    // checks on: every file goes in through these descriptors.
    struct Made {
        OpenFolder files;
        OpenFolder info;
    };

    // The home trash, $XDG_DATA_HOME/Trash, for files of the volume with the device number given;
    // the data folder is made too where absent, as the desktop would.
    static TrashFolders home(QByteArray dataHome, dev_t device);
    // A volume's own, below its top folder (open, and the path it was opened by): the
    // administrator's shared .Trash/$uid where .Trash is root's, sticky and no link, else
    // .Trash-$uid.
    static TrashFolders onVolume(UniqueFd top, QByteArray topdir, dev_t device);

    // The folders, made now where absent. Null where the volume can have no trash at all (its
    // top folder takes no folder of the user's), which is then not tried again. Throws
    // RuntimeError, naming file (the one to go in) and the cause, where the trash should be there
    // and cannot be used: a link or another user's folder in its place, no room for it.
    const Made* made(const QString& file);
    // The volume's top folder for a trash on the volume, empty for the home trash.
    QByteArray topdir() const { return top_.valid() ? path_ : QByteArray(); }

private:
    TrashFolders(UniqueFd top, QByteArray path, dev_t device);

    std::optional<Made> makeHome(const QString& file) const;
    std::optional<Made> makeOnVolume(const QString& file) const;

    UniqueFd top_;     // the volume's top folder; none for the home trash
    QByteArray path_;  // the data folder, or the volume's top folder
    dev_t device_;     // the trash must be on the volume of the files it takes
    bool tried_ = false;
    std::optional<Made> made_;
};

// A file that cannot go into the trash that should take it, and why: the trash's folder (named
// below the volume's top folder, topdir, or for the home trash below "~"), what is wrong with it,
// and the failed call where one failed (70 where none did).
RuntimeError trashRefusal(const QString& file, const QByteArray& folder, const QByteArray& topdir,
                          const QString& why, int errnoValue = 0, CallName call = {});

}  // namespace runtime
