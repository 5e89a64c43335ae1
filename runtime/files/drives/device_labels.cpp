// A device is opened once, checked to be a block device, and handed to libblkid by its
// descriptor; only the superblocks' labels are asked for, no partition table is read.
#include "runtime/files/drives/device_labels.h"

#include "runtime/files/errors/unique_fd.h"

#include <blkid/blkid.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <type_traits>

namespace runtime {
namespace {

struct ProbeFree {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};
using Probe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeFree>;

}  // namespace

QString probedDeviceLabel(const QByteArray& device)
{
    // A look first, so that no other kind of file (a terminal, a pipe) is ever opened.
    struct stat named;
    if (::stat(device.constData(), &named) != 0 || !S_ISBLK(named.st_mode)) {
        return {};
    }
    UniqueFd fd(::open(device.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISBLK(opened.st_mode) ||
        opened.st_rdev != named.st_rdev) {
        return {};
    }
    const Probe probe(blkid_new_probe());
    if (!probe || blkid_probe_set_device(probe.get(), fd.get(), 0, 0) != 0 ||
        blkid_probe_enable_superblocks(probe.get(), 1) != 0 ||
        blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL) != 0 ||
        blkid_probe_enable_partitions(probe.get(), 0) != 0 ||
        blkid_do_safeprobe(probe.get()) != 0) {
        return {};
    }
    const char* label = nullptr;
    size_t length = 0;
    if (blkid_probe_lookup_value(probe.get(), "LABEL", &label, &length) != 0 || label == nullptr) {
        return {};
    }
    // The length counts the closing zero.
    return QString::fromUtf8(label, qsizetype(length > 0 ? length - 1 : 0));
}

DeviceLabels::DeviceLabels(std::chrono::milliseconds bound) : bound_(bound) {}

DeviceLabels::Key DeviceLabels::keyOf(const MountEntry& mount)
{
    return {mount.source, mount.mountPoint, mount.device};
}

QString DeviceLabels::of(const MountEntry& mount)
{
    const std::lock_guard lock(mutex_);
    Probed& probed =
        probed_.try_emplace(keyOf(mount), Probed{BoundedProbe(Answering::MayHang, bound_), {}})
            .first->second;
    if (!probed.label) {
        probed.label =
            probed.probe.run([device = mount.source] { return probedDeviceLabel(device); });
    }
    return probed.label.value_or(QString());
}

void DeviceLabels::keepOnly(const std::vector<MountEntry>& mounts)
{
    const std::lock_guard lock(mutex_);
    std::erase_if(probed_, [&](const auto& entry) {
        return std::none_of(mounts.begin(), mounts.end(),
                            [&](const MountEntry& mount) { return keyOf(mount) == entry.first; });
    });
}

}  // namespace runtime
