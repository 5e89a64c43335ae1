// The folder's path is resolved as the kernel would resolve it, name by name, each link's target
// spliced in; each place is checked against the mount table before its name is looked up, as
// looking up a hung share's root waits on its server too.
#include "runtime/files/drives/folder_answering.h"

#include "runtime/files/drives/file_system_kind.h"

#include <QList>

#include <deque>
#include <map>
#include <optional>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runtime {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.first(slash);
}

QByteArray joined(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

std::optional<QByteArray> linkTarget(const QByteArray& link)
{
    QByteArray target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.constData(), target.data(), target.size());
    if (length <= 0 || length >= target.size()) {
        return std::nullopt;
    }
    target.truncate(length);
    return target;
}

// Whether each mount point's file system answers promptly; a later mount at the same place hides
// the earlier one.
class MountKinds {
public:
    explicit MountKinds(const std::vector<MountEntry>& mounts)
    {
        for (const MountEntry& mount : mounts) {
            promptly_.insert_or_assign(mount.mountPoint,
                                       FileSystemKind::of(mount).answersPromptly());
        }
    }

    // Whether the mount holding the place, the nearest one at or above it, answers promptly.
    bool holdsPromptly(QByteArray place) const
    {
        for (;;) {
            const auto found = promptly_.find(place);
            if (found != promptly_.end()) {
                return found->second;
            }
            if (place == "/") {
                return false;
            }
            place = parentOf(place);
        }
    }

private:
    std::map<QByteArray, bool> promptly_;
};

void prependNames(std::deque<QByteArray>& names, const QByteArray& path)
{
    const QList<QByteArray> parts = path.split('/');
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        if (!part->isEmpty() && *part != ".") {
            names.push_front(*part);
        }
    }
}

}  // namespace

Answering answeringOf(const QByteArray& nativeFolder, const std::vector<MountEntry>& mounts)
{
    const MountKinds kinds(mounts);
    if (!nativeFolder.startsWith('/') || !kinds.holdsPromptly("/")) {
        return Answering::MayHang;
    }
    std::deque<QByteArray> names;
    prependNames(names, nativeFolder);
    QByteArray resolved("/");  // every place on the way to it was checked
    int links = 0;
    while (!names.empty()) {
        const QByteArray name = names.front();
        names.pop_front();
        if (name == "..") {
            resolved = parentOf(resolved);
            continue;
        }
        const QByteArray next = joined(resolved, name);
        struct stat status {};
        if (!kinds.holdsPromptly(next) || ::lstat(next.constData(), &status) != 0) {
            return Answering::MayHang;
        }
        if (!S_ISLNK(status.st_mode)) {
            resolved = next;
            continue;
        }
        const std::optional<QByteArray> target = linkTarget(next);
        if (!target || ++links > kMostLinks) {
            return Answering::MayHang;
        }
        if (target->startsWith('/')) {
            resolved = "/";
        }
        prependNames(names, *target);
    }
    return Answering::Promptly;
}

Answering answeringOf(const QByteArray& nativeFolder)
{
    return answeringOf(nativeFolder, readMountTable());
}

}  // namespace runtime
