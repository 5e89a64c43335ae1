// Telling local file systems from FUSE and network ones by what statfs and the device number say.
#include "runtime/files/copy/leasable_devices.h"

#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace runtime {
namespace {

// The file systems whose names statfs gives as numbers (linux/magic.h).
constexpr long kFuse = 0x65735546;  // fuse and fuseblk alike: a daemon behind either
constexpr long kTmpfs = 0x01021994;
constexpr long kRamfs = static_cast<long>(0x858458f6);
// Btrfs gives its subvolumes device numbers of their own, with no block device behind them.
constexpr long kBtrfs = static_cast<long>(0x9123683e);

bool leaseCounts(int fd, dev_t device)
{
    struct statfs system;
    if (::fstatfs(fd, &system) != 0) {
        return false;  // nothing known: the copy is compared instead, which is always sound
    }
    const long type = static_cast<long>(system.f_type);
    if (type == kFuse) {
        return false;
    }
    // Network file systems (NFS, CIFS, 9p, Ceph) and overlays of them have no block device.
    return major(device) != 0 || type == kTmpfs || type == kRamfs || type == kBtrfs;
}

}  // namespace

bool LeasableDevices::counts(int fd, dev_t device) const
{
    return known_.answer(device, [&] { return leaseCounts(fd, device); });
}

}  // namespace runtime
