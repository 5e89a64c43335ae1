// Files as the kernel has them, for tests that look past what the lists show: host names, every
// entry of a folder (hidden ones too), and contents that tell one version of a file from another.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <dirent.h>

#include <algorithm>
#include <memory>

inline QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Bytes that differ from one seed to another and from one offset to the next.
inline QByteArray pattern(qsizetype size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + i * 7 + (i >> 12));
    }
    return bytes;
}

inline QList<QByteArray> sorted(QList<QByteArray> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Every name in a host folder as the kernel has it: hidden ones, links and invalid UTF-8 too.
inline QList<QByteArray> rawEntries(const QString& folder)
{
    QList<QByteArray> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(native(folder).constData()), closedir);
    if (!dir) {
        names << "<unreadable>";
        return names;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names << name;
        }
    }
    return sorted(names);
}
