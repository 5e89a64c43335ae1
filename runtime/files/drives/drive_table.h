// The drives the program knows, their roots on the host, their current folders, and the mapping
// of Windows-form paths ("C:\Docs\a.txt") onto host paths.
#pragma once

#include "runtime/files/drives/reachable_volumes.h"
#include "runtime/files/folders/bounded_probe.h"
#include "runtime/files/paths/host_path.h"

#include <QByteArray>
#include <QChar>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace runtime {

struct Drive {
    QChar letter;            // upper case
    QByteArray root;         // the host folder the drive's root stands for
    QString volumeName;      // shown in brackets in the drive list
    bool attached = true;    // false while its volume is unplugged
    QString currentFolder;   // Windows form; at first the root
    bool mountRoot = false;  // ready only while a mount's root is at root: not the folder under it
    // Looks at the root, which a share's server may never answer; a local disk's on the spot.
    BoundedProbe probe;
};

class DriveTable {
public:
    using VolumeSource = std::function<std::vector<Volume>()>;

    DriveTable() = default;

    // C: the root, H: the home folder (from the password database where HOME is unset or
    // empty), and D:, E:, ... for the volumes the user can reach: devices, network and FUSE
    // mounts under /media, /run/media and /mnt, FUSE and network mounts in the home folder, and
    // the shares opened through GVFS.
    static DriveTable forHost();
    // The same, with H: at places.home and the volumes of the places given.
    static DriveTable forPlaces(const VolumePlaces& places);

    void addDrive(QChar letter, const QByteArray& root, const QString& volumeName,
                  bool mountRoot = false);
    // Where refresh() learns of mounted volumes; the host's mount table for forHost().
    void setVolumeSource(VolumeSource source);
    // The host's volumes in the places given (hostVolumes), each device's label read from the
    // device once while it stays mounted, where udev has not linked it by its label.
    static VolumeSource hostVolumeSource(const VolumePlaces& places);
    // Tests unplug and plug drives by hand; on the host the mount table decides.
    void setAttached(QChar letter, bool attached);
    // Looks for volumes mounted or unmounted since the last look; a new volume gets the next
    // free letter, and a letter once given keeps its volume.
    void refresh();

    const std::vector<Drive>& drives() const { return drives_; }
    const Drive* find(QChar letter) const;
    // Whether the drive is ready as last looked up: its volume still mounted at its root and
    // the root listable. Cheap enough for every refresh tick (on a local disk a look on the
    // caller's thread), and waits no longer than kShareWaitBound for a share that does not
    // answer: such a share is not ready.
    bool isReady(QChar letter) const;
    // Reads the mount table afresh first, so a volume plugged back in is found; gives no new
    // letters, which is for refresh().
    bool lookUpReady(QChar letter);

    // "c: [/]": the lower-case letter, a colon and the volume name in brackets.
    static QString designation(const Drive& drive);

    QString currentFolder(QChar letter) const;
    void setCurrentFolder(const QString& windowsFolder);

    // Maps a Windows-form path onto the host. Fails with 76 for an unknown drive and with 75
    // for a name that would lead elsewhere ("..", "/", an empty name); the result never
    // leaves the drive's root.
    HostPath toHost(const QString& windowsPath) const;
    // The host path of a Windows-form path, or nothing while its drive is unknown or not ready.
    std::optional<HostPath> onReadyDrive(const QString& windowsPath) const;

private:
    Drive* findMutable(QChar letter);
    QChar nextFreeLetter() const;
    void markAttached(const std::vector<Volume>& volumes);

    std::vector<Drive> drives_;
    VolumeSource volumeSource_;
};

}  // namespace runtime
