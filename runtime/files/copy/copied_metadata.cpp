// The permission bits, access ACL and user attributes a copy takes from its source.
#include "runtime/files/copy/copied_metadata.h"

#include "runtime/files/copy/trusted_source.h"
#include "runtime/files/errors/file_status.h"
#include "runtime/files/errors/runtime_error.h"

#include <QList>
#include <QtEndian>

#include <sys/xattr.h>

#include <unistd.h>

#include <cerrno>
#include <optional>

namespace runtime {
namespace {

const char kAccessAcl[] = "system.posix_acl_access";
const QByteArray kUserPrefix = QByteArrayLiteral("user.");

// The kernel's ACL in an attribute (linux/posix_acl_xattr.h): a version, then entries of a tag,
// the permissions and an id, little-endian.
constexpr std::size_t kAclHeaderBytes = 4;
constexpr std::size_t kAclEntryBytes = 8;
constexpr quint16 kAclGroupObject = 0x04;

// The permissions of the ACL's owning-group entry, or -1 where it has none.
int aclGroupEntry(const QByteArray& acl)
{
    const auto* bytes = reinterpret_cast<const uchar*>(acl.constData());
    for (std::size_t at = kAclHeaderBytes; at + kAclEntryBytes <= std::size_t(acl.size());
         at += kAclEntryBytes) {
        if (qFromLittleEndian<quint16>(bytes + at) == kAclGroupObject) {
            return qFromLittleEndian<quint16>(bytes + at + 2) & 07;
        }
    }
    return -1;
}

// The names of the file's extended attributes, empty where it has none or its file system keeps
// none. The list may grow between asking for its size and reading it: then it is read again.
QList<QByteArray> attributeNames(int fd, const QString& shown)
{
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) {
                return {};
            }
            throw RuntimeError::fromErrno(errno, shown, "flistxattr");
        }
        if (size == 0) {
            return {};
        }
        QByteArray names(size, '\0');
        const ssize_t read = ::flistxattr(fd, names.data(), std::size_t(names.size()));
        if (read < 0 && errno == ERANGE) {
            continue;
        }
        if (read < 0) {
            throw RuntimeError::fromErrno(errno, shown, "flistxattr");
        }
        names.truncate(read);
        if (names.endsWith('\0')) {
            names.chop(1);
        }
        return names.split('\0');
    }
}

// The value of the attribute; nothing where it went away meanwhile.
std::optional<QByteArray> attributeValue(int fd, const QByteArray& name, const QString& shown)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.constData(), nullptr, 0);
        if (size < 0 && errno == ENODATA) {
            return std::nullopt;
        }
        if (size < 0) {
            throw RuntimeError::fromErrno(errno, shown, "fgetxattr");
        }
        QByteArray value(size, '\0');
        const ssize_t read =
            ::fgetxattr(fd, name.constData(), value.data(), std::size_t(value.size()));
        if (read < 0 && errno == ERANGE) {
            continue;
        }
        if (read < 0 && errno == ENODATA) {
            return std::nullopt;
        }
        if (read < 0) {
            throw RuntimeError::fromErrno(errno, shown, "fgetxattr");
        }
        value.truncate(read);
        return value;
    }
}

// Sets the attribute on the copy, except where the target cannot hold it: a file system without
// such attributes (FAT, most FUSE ones), one that refuses the name, or one whose room for them
// (a block an inode on ext4) is full. As mv, the copy then goes without it.
void setAttribute(int fd, const char* name, const QByteArray& value, const QString& shown)
{
    if (::fsetxattr(fd, name, value.constData(), std::size_t(value.size()), 0) == 0 ||
        errno == ENOTSUP || errno == EPERM || errno == EINVAL || errno == E2BIG ||
        errno == ERANGE || errno == ENOSPC) {
        return;
    }
    throw RuntimeError::fromErrno(errno, shown, "fsetxattr");
}

}  // namespace

CopiedMetadata CopiedMetadata::of(int sourceFd, const struct stat& status, bool modeMadeUp,
                                  const QString& shownSource)
{
    CopiedMetadata metadata;
    // A stick's driver may still keep user attributes (ntfs-3g its streams), but no ACL. Another
    // user's file keeps no ACL either: it would give back what its mode, less the creation mask,
    // took away from its old owner.
    const bool madeUp = modeMadeUp;
    metadata.mode_ = madeUp ? 0666 & ~creationMask() : copyMode(status);
    const bool keepsAcl = !madeUp && status.st_uid == effectiveUser();
    for (const QByteArray& name : attributeNames(sourceFd, shownSource)) {
        if (name == kAccessAcl && keepsAcl) {
            if (std::optional<QByteArray> acl = attributeValue(sourceFd, name, shownSource)) {
                metadata.accessAcl_ = std::move(*acl);
            }
        } else if (name.startsWith(kUserPrefix)) {
            if (std::optional<QByteArray> value = attributeValue(sourceFd, name, shownSource)) {
                metadata.attributes_.emplace_back(name, std::move(*value));
            }
        }
    }
    // With an ACL the group bits are its mask, the most any named user or group gets: the group
    // itself may get less.
    if (const int group = aclGroupEntry(metadata.accessAcl_); group >= 0) {
        metadata.mode_ = (metadata.mode_ & ~mode_t(070)) | (metadata.mode_ & (mode_t(group) << 3));
    }
    return metadata;
}

void CopiedMetadata::applyTo(int copyFd, const QString& shownTarget) const
{
    // After the mode: a chmod of a file with an ACL would narrow its mask.
    if (!accessAcl_.isEmpty()) {
        setAttribute(copyFd, kAccessAcl, accessAcl_, shownTarget);
    }
    for (const auto& [name, value] : attributes_) {
        setAttribute(copyFd, name.constData(), value, shownTarget);
    }
}

}  // namespace runtime
