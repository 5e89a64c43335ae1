// What the desktop's file manager lists as the user's volumes, read from the mount table: the
// system's own mounts (proc, cgroups, containers' overlays, snaps, portals) are in other places
// or of other types, and are left out by both.
#include "runtime/files/drives/reachable_volumes.h"

#include "runtime/files/drives/file_system_kind.h"
#include "runtime/files/drives/volume_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <optional>

#include <unistd.h>

namespace runtime {
namespace {

constexpr QByteArrayView kGvfsType = "fuse.gvfsd-fuse";

bool isUnder(const QByteArray& path, const QByteArray& folder)
{
    return path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == '/';
}

bool isInMountFolder(const QByteArray& mountPoint, const VolumePlaces& places)
{
    return std::any_of(places.mountFolders.begin(), places.mountFolders.end(),
                       [&](const QByteArray& folder) {
                           return mountPoint == folder || isUnder(mountPoint, folder);
                       });
}

// Below the home folder and shown there: no folder on the way is hidden (".cache", ".local").
bool isShownInHome(const QByteArray& mountPoint, const QByteArray& home)
{
    if (home.isEmpty() || home == "/" || !isUnder(mountPoint, home)) {
        return false;
    }
    return !mountPoint.sliced(home.size()).contains("/.");
}

QByteArray realPath(const QByteArray& path)
{
    return QFile::encodeName(QFileInfo(QFile::decodeName(path)).canonicalFilePath());
}

QString folderName(const QByteArray& mountPoint)
{
    return QFile::decodeName(mountPoint).section(u'/', -1);
}

// A device mounted in the mount folders: a stick, a card, a second disk.
bool isStick(const MountEntry& mount, const VolumePlaces& places)
{
    return mount.source.startsWith("/dev/") && isInMountFolder(mount.mountPoint, places);
}

std::optional<Volume> volumeOf(const MountEntry& mount, const VolumePlaces& places,
                               const QHash<QByteArray, QString>& labels)
{
    const bool inMountFolder = isInMountFolder(mount.mountPoint, places);
    if (isStick(mount, places)) {
        return Volume{mount.mountPoint,
                      labels.value(realPath(mount.source), folderName(mount.mountPoint)), true};
    }
    const bool remote = FileSystemKind::of(mount).isUsersShare();
    if (remote && (inMountFolder || isShownInHome(mount.mountPoint, places.home))) {
        const QString name = mountSourceName(mount);
        return Volume{mount.mountPoint, name.isEmpty() ? folderName(mount.mountPoint) : name, true};
    }
    return std::nullopt;
}

const MountEntry* gvfsMount(const std::vector<MountEntry>& mounts, const VolumePlaces& places)
{
    const auto it = std::find_if(mounts.rbegin(), mounts.rend(), [&](const MountEntry& mount) {
        return mount.mountPoint == places.gvfs;
    });
    return it != mounts.rend() && it->fsType == kGvfsType ? &*it : nullptr;
}

}  // namespace

VolumePlaces VolumePlaces::forUser(const QByteArray& home)
{
    QByteArray runtimeFolder = qgetenv("XDG_RUNTIME_DIR");
    if (runtimeFolder.isEmpty()) {
        runtimeFolder = "/run/user/" + QByteArray::number(getuid());
    }
    QByteArray homeFolder = home;
    while (homeFolder.size() > 1 && homeFolder.endsWith('/')) {
        homeFolder.chop(1);
    }
    return {{"/media", "/run/media", "/mnt"},
            homeFolder,
            runtimeFolder + "/gvfs",
            "/dev/disk/by-label"};
}

std::vector<Volume> reachableVolumes(const std::vector<MountEntry>& mounts,
                                     const VolumePlaces& places,
                                     const QHash<QByteArray, QString>& labels,
                                     const std::vector<QByteArray>& gvfsShares)
{
    // A later mount at the same place hides the earlier one: what is reachable there is its.
    std::map<QByteArray, Volume> byMountPoint;
    for (const MountEntry& mount : mounts) {
        if (std::optional<Volume> volume = volumeOf(mount, places, labels)) {
            byMountPoint.insert_or_assign(mount.mountPoint, std::move(*volume));
        } else {
            byMountPoint.erase(mount.mountPoint);
        }
    }
    if (gvfsMount(mounts, places) != nullptr) {
        for (const QByteArray& share : gvfsShares) {
            const QByteArray folder = places.gvfs + '/' + share;
            byMountPoint.insert_or_assign(folder, Volume{folder, gvfsShareName(share), false});
        }
    }
    std::vector<Volume> volumes;
    volumes.reserve(byMountPoint.size());
    for (auto& [mountPoint, volume] : byMountPoint) {
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

QHash<QByteArray, QString> volumeLabels(const QByteArray& byLabelFolder)
{
    QHash<QByteArray, QString> labels;
    const QDir folder(QFile::decodeName(byLabelFolder));
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // udev writes every byte of a label that is not a plain letter, digit or one of a few
        // marks as "\xHH", "%" and "\" included, so a "\x" is always the start of one.
        QByteArray bytes = name.toUtf8();
        bytes.replace("\\x", "%");
        const QByteArray device = realPath(QFile::encodeName(folder.filePath(name)));
        if (!device.isEmpty()) {  // a link to a device that is gone
            labels.insert(device, QString::fromUtf8(QByteArray::fromPercentEncoding(bytes)));
        }
    }
    return labels;
}

std::vector<Volume> hostVolumes(const VolumePlaces& places, DeviceLabels& deviceLabels)
{
    const std::vector<MountEntry> mounts = readMountTable();
    QHash<QByteArray, QString> labels = volumeLabels(places.labelLinks);
    deviceLabels.keepOnly(mounts);
    for (const MountEntry& mount : mounts) {
        if (isStick(mount, places)) {
            const QByteArray device = realPath(mount.source);
            if (!labels.contains(device)) {
                if (const QString label = deviceLabels.of(mount); !label.isEmpty()) {
                    labels.insert(device, label);
                }
            }
        }
    }
    std::vector<QByteArray> shares;
    // GVFS's folder lists the shares its daemon holds, from memory: no share is asked.
    if (gvfsMount(mounts, places) != nullptr) {
        for (const QString& name :
             QDir(QFile::decodeName(places.gvfs)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            shares.push_back(QFile::encodeName(name));
        }
    }
    return reachableVolumes(mounts, places, labels, shares);
}

}  // namespace runtime
