// The labels of volumes read from their devices themselves (libblkid), for systems without
// udev's /dev/disk/by-label: containers and minimal installations.
#pragma once

#include "runtime/files/drives/mount_table.h"
#include "runtime/files/folders/bounded_probe.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace runtime {

// The label of the volume on a block device, read from the device now; empty where it has none,
// or where the path is no block device the user can read.
QString probedDeviceLabel(const QByteArray& device);

// Each mount's device is probed once while it stays mounted, on a thread of its own, and waited
// for no longer than the bound: a stick that does not answer holds up one thread, never the
// window, and is called by its mount folder's name.
class DeviceLabels {
public:
    explicit DeviceLabels(std::chrono::milliseconds bound = kShareWaitBound);

    // The label of the volume mounted from a device (mount.source), or empty.
    QString of(const MountEntry& mount);
    // Forgets the mounts that are not in the table any more: a stick mounted where another was
    // is probed anew.
    void keepOnly(const std::vector<MountEntry>& mounts);

private:
    using Key = std::tuple<QByteArray, QByteArray, dev_t>;  // source, mount point, device
    struct Probed {
        BoundedProbe probe;
        std::optional<QString> label;  // none until an answer came within the bound
    };
    static Key keyOf(const MountEntry& mount);

    std::chrono::milliseconds bound_;
    std::mutex mutex_;  // drive tables copied for a Sort's run share their volume source
    std::map<Key, Probed> probed_;
};

}  // namespace runtime
