// The words are those the desktop's file manager shows for the same volumes: the share and the
// server it is on, or the user and the host.
#include "runtime/files/drives/volume_names.h"

#include "runtime/files/drives/file_system_kind.h"
#include "runtime/files/drives/mount_table.h"

#include <QHash>
#include <QList>

namespace runtime {
namespace {

QString onHost(const QString& share, const QString& host)
{
    if (share.isEmpty()) {
        return host;
    }
    return host.isEmpty() ? share : share + QStringLiteral(" на ") + host;
}

QString userAtHost(const QString& user, const QString& host)
{
    return user.isEmpty() ? host : user + u'@' + host;
}

QString decoded(const QByteArray& escaped)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(escaped));
}

// The last folder of a path: "/export/data/" gives "data", "/" nothing.
QString lastFolder(const QString& path)
{
    const QList<QStringView> parts = QStringView(path).split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.back().toString();
}

// "host:/path" split at the colon that ends the host; an IPv6 host is in brackets.
std::pair<QString, QString> hostAndPath(const QString& source)
{
    const qsizetype bracket = source.startsWith(u'[') ? source.indexOf(u']') : -1;
    const qsizetype colon = source.indexOf(u':', bracket < 0 ? 0 : bracket);
    if (colon < 0) {
        return {source, QString()};
    }
    return {source.first(colon), source.sliced(colon + 1)};
}

}  // namespace

QString gvfsShareName(const QByteArray& folderName)
{
    // "type:key=value,key=value", each value percent-escaped, so no "," or "=" is left in one.
    const qsizetype colon = folderName.indexOf(':');
    const QByteArray type = folderName.first(colon < 0 ? 0 : colon);
    QHash<QByteArray, QString> keys;
    for (const QByteArray& pair : folderName.sliced(colon + 1).split(',')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals > 0) {
            keys.insert(pair.first(equals), decoded(pair.sliced(equals + 1)));
        }
    }
    const QString host = keys.value("host", keys.value("server"));
    if (type == "smb-share") {
        return onHost(keys.value("share"), host);
    }
    if (type == "nfs") {
        return onHost(lastFolder(keys.value("prefix")), host);
    }
    if (!host.isEmpty()) {
        return userAtHost(keys.value("user"), host);
    }
    return decoded(folderName);
}

QString mountSourceName(const MountEntry& mount)
{
    const QString source = QString::fromUtf8(mount.source);
    switch (FileSystemKind::of(mount).source()) {
        case MountSource::SmbShare: {
            // "//host/share/folder": the share, and the folder below it where one was mounted.
            const QList<QStringView> parts = QStringView(source).split(u'/', Qt::SkipEmptyParts);
            return parts.size() < 2 ? source
                                    : onHost(parts.back().toString(), parts.front().toString());
        }
        case MountSource::NfsExport: {
            const auto [host, path] = hostAndPath(source);
            return onHost(lastFolder(path), host);
        }
        case MountSource::RcloneRemote:
            if (source.startsWith(u'/')) {
                return lastFolder(source);  // a folder of this machine, served as a remote
            }
            // rclone's "remote:" or "remote:folder" names the remote as its owner named it.
            return hostAndPath(source).first;
        case MountSource::SshHost:
            // "user@host:/path" names the server by its user and host.
            return hostAndPath(source).first;
        case MountSource::Nothing:
            break;
    }
    return {};
}

}  // namespace runtime
