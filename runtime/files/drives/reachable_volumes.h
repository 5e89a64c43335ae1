// Which mounted volumes the user can reach as drives, and what each is called: devices, network
// and FUSE mounts in the places the desktop shows them, and each share opened through GVFS.
#pragma once

#include "runtime/files/drives/device_labels.h"
#include "runtime/files/drives/mount_table.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

namespace runtime {

// A mounted volume as the host reports it: where it is mounted and what it is called.
struct Volume {
    QByteArray mountPoint;
    QString name;
    // Whether it is ready only while a mount's root is at its mount point: a kernel or FUSE
    // mount, not a GVFS share, a folder of GVFS's one mount that goes when the share is unmounted.
    bool mountRoot = false;
};

// Where the volumes of a user are mounted.
struct VolumePlaces {
    std::vector<QByteArray> mountFolders;  // /media, /run/media, /mnt: mounts there and below
    QByteArray home;                       // mounts below it, outside its hidden folders
    QByteArray gvfs;                       // $XDG_RUNTIME_DIR/gvfs: one subfolder a share
    // udev's links named after the volumes' labels; where it has none for a device, the label
    // is read from the device.
    QByteArray labelLinks = "/dev/disk/by-label";

    // The host's: the three mount folders, the home folder given, GVFS's folder in the user's
    // runtime folder, and udev's by-label folder.
    static VolumePlaces forUser(const QByteArray& home);
};

// The user's volumes in the mount table, in mount-point order: mounts of devices in the mount
// folders (called by label, or by the mount folder's name), network and FUSE mounts there and
// below the home folder (called by their server), and the shares in gvfsShares, the subfolders of
// GVFS's folder while GVFS is mounted there. Never the system's pseudo file systems, nor GVFS's
// own mount.
std::vector<Volume> reachableVolumes(const std::vector<MountEntry>& mounts,
                                     const VolumePlaces& places,
                                     const QHash<QByteArray, QString>& labels,
                                     const std::vector<QByteArray>& gvfsShares);

// The labels users gave their volumes, by the real path of each volume's device node, read from a
// folder of links named after the labels such as /dev/disk/by-label.
QHash<QByteArray, QString> volumeLabels(const QByteArray& byLabelFolder);

// The host's volumes now: its mount table, the labels of places.labelLinks, or of the devices
// themselves for the devices in the mount folders it has no label for, and the GVFS folder's
// subfolders.
std::vector<Volume> hostVolumes(const VolumePlaces& places, DeviceLabels& deviceLabels);

}  // namespace runtime
