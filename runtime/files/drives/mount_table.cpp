// mountinfo's fields are separated by single spaces; the kernel writes a space, tab, newline or
// backslash inside a path or source as a backslash and three octal digits.
#include "runtime/files/drives/mount_table.h"

#include <QFile>
#include <QList>

#include <optional>

#include <sys/sysmacros.h>

namespace runtime {
namespace {

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

QByteArray unescaped(QByteArrayView field)
{
    QByteArray text;
    text.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
            isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            text += char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                         (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// "8:17" as the device number it stands for.
std::optional<dev_t> deviceNumber(QByteArrayView field)
{
    const qsizetype colon = field.indexOf(':');
    bool majorOk = false;
    bool minorOk = false;
    const uint major = field.first(colon < 0 ? 0 : colon).toUInt(&majorOk);
    const uint minor = field.sliced(colon + 1).toUInt(&minorOk);
    if (colon < 0 || !majorOk || !minorOk) {
        return std::nullopt;
    }
    return makedev(major, minor);
}

}  // namespace

std::vector<MountEntry> parseMountInfo(const QByteArray& text)
{
    std::vector<MountEntry> mounts;
    for (const QByteArray& line : text.split('\n')) {
        // id, parent id, major:minor, root, mount point, options, optional fields, "-", type,
        // source, super options.
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf(QByteArray("-"), 6);
        const std::optional<dev_t> device =
            fields.size() > 4 ? deviceNumber(fields[2]) : std::nullopt;
        if (separator < 0 || separator + 2 >= fields.size() || !device) {
            continue;
        }
        mounts.push_back({unescaped(fields[4]), unescaped(fields[separator + 1]),
                          unescaped(fields[separator + 2]), *device});
    }
    return mounts;
}

std::vector<MountEntry> readMountTable()
{
    // A procfs file reports no size: readAll() reads it to its end, which is one snapshot.
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return parseMountInfo(file.readAll());
}

}  // namespace runtime
