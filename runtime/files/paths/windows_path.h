// Windows-form paths as text: "C:\" for a drive's root, "C:\Docs" below it, "d: [STICK]" for a
// drive's designation. The rules for taking them apart and putting them together live here.
#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

#include <optional>

namespace runtime {

// The drive letter of a designation or of a Windows-form path, upper case.
std::optional<QChar> driveLetter(const QString& designationOrPath);
// Whether the text is a bare drive designation ("d:" or "d: [STICK]"), not a path.
bool isDriveDesignation(const QString& text);
// The root of a drive: "C:\".
QString driveRoot(QChar letter);

// The folder-path rule: a folder path ends in "\" before a file name is appended to it.
QString withSeparator(const QString& folder);
// Whether a name can stand for one file in a folder: not empty, not "." or "..", and with no "/"
// or NUL, which the kernel would read as more than one name, nor "\", which a path would.
bool isSingleName(QStringView name);
// A name inside a folder: "C:\" + "a.txt" is "C:\a.txt", "C:\Docs" + "a" is "C:\Docs\a".
QString joinedPath(const QString& folder, const QString& name);
// The drive letter upper case and no "\" at the end but a root's: "c:\Docs\" is "C:\Docs",
// "c:" is "C:\". The names keep their case, as the host's do: "C:\docs" is another folder.
QString normalisedFolder(const QString& folder);
// The folder above a Windows-form folder, or nothing for a root.
std::optional<QString> parentFolder(const QString& windowsFolder);

}  // namespace runtime
