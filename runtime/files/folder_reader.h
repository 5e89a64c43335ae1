// Reads the names in one host folder: its files or its subfolders, leaving out every name that
// a Windows-form path could not carry back.
#pragma once

#include "folder_identity.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace runtime {

enum class EntryKind { Files, Folders };
enum class FolderState { Listed, Missing, Unreadable };

struct FolderListing {
    FolderState state = FolderState::Listed;
    std::vector<QString> names;  // in natural order
    FolderIdentity identity;     // of the folder read, for a command to check it is still there
};

// Files are regular files and links to them; folders are folders and links to them. A link
// that leads nowhere, or round in a loop, is neither. Names starting with "." are hidden.
FolderListing readFolder(const QByteArray& nativeFolder, EntryKind kind);

// Whether a name can be shown: valid UTF-8, no "\", not "." or "..", not hidden.
bool isListableName(const QByteArray& name);

// Whether the host folder exists and can be listed.
bool canList(const QByteArray& nativeFolder);
// Whether the host path names a folder, or a link to one.
bool isFolder(const QByteArray& nativePath);

}  // namespace runtime
