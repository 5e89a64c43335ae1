// Files as the kernel has them, for tests that look past what the lists show: host names, every
// entry of a folder (hidden ones too), and contents that tell one version of a file from another.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

// A file under its exact host path, which QFile cannot spell where it is not UTF-8.
inline bool writeRaw(const QByteArray& path, const QByteArray& contents)
{
    const int fd = open(path.constData(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written =
        write(fd, contents.constData(), static_cast<size_t>(contents.size())) == contents.size();
    return close(fd) == 0 && written;
}

inline QByteArray readRaw(const QByteArray& path)
{
    QByteArray contents;
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "<unreadable>";
    }
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
        contents.append(buffer, got);
    }
    close(fd);
    return contents;
}
