// Windows-form paths: "\" separates names, and only a root ends in it.
#include "runtime/files/paths/windows_path.h"

namespace runtime {

std::optional<QChar> driveLetter(const QString& designationOrPath)
{
    // The size test comes first, as both characters are read after it. The limit of 127 turns away
    // letters such as "é", which isLetter() accepts.
    if (designationOrPath.size() < 2 || designationOrPath[1] != u':' ||
        !designationOrPath[0].isLetter() || designationOrPath[0].unicode() > 127) {
        return std::nullopt;
    }
    return designationOrPath[0].toUpper();
}

bool isDriveDesignation(const QString& text)
{
    return driveLetter(text).has_value() && (text.size() == 2 || text[2] == u' ');
}

QString driveRoot(QChar letter)
{
    return QString(letter.toUpper()) + QStringLiteral(":\\");
}

QString withSeparator(const QString& folder)
{
    return folder.endsWith(u'\\') ? folder : folder + u'\\';
}

bool isSingleName(QStringView name)
{
    // A "\" in a host's own name passes, since nameFromBytes holds it as U+DC5C.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(QChar(0)) && !name.contains(u'\\');
}

QString joinedPath(const QString& folder, const QString& name)
{
    return withSeparator(folder) + name;
}

QString normalisedFolder(const QString& folder)
{
    QString result = folder;
    // Needs a text that is not empty, as its first character is overwritten.
    result[0] = result[0].toUpper();
    // Stopping at three characters keeps a root's "\": "C:\\" ends as "C:\".
    while (result.size() > 3 && result.endsWith(u'\\')) {
        result.chop(1);
    }
    if (result.size() == 2) {
        result += u'\\';
    }
    return result;
}

// Expects the form normalisedFolder gives, because any "\" at the end is taken for a root's.
std::optional<QString> parentFolder(const QString& windowsFolder)
{
    const qsizetype cut = windowsFolder.lastIndexOf(u'\\');
    if (cut < 0 || cut == windowsFolder.size() - 1) {
        return std::nullopt;  // a root: "C:\"
    }
    // A cut at 2 is the root's own "\", which has to stay: "C:\Docs" gives "C:\", while
    // "C:\Docs\a" is cut at 7 and gives "C:\Docs".
    return cut == 2 ? windowsFolder.left(3) : windowsFolder.left(cut);
}

}  // namespace runtime
