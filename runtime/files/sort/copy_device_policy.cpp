// The device policy of the copies made ahead: statfs's kinds of file system, the disk's folder
// in sysfs and the mount table's FUSE kinds, read once a run.
#include "runtime/files/sort/copy_device_policy.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <linux/magic.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <string_view>
#include <thread>
#include <utility>

using namespace Qt::StringLiterals;

namespace runtime {
namespace {

constexpr int kStick = 1;
constexpr int kSpinningDisk = 2;
constexpr int kFastDisk = 4;
constexpr int kMemory = 8;
constexpr int kNetwork = 16;
// A loop device on a file on a loop device...: deeper than this is taken as a fast disk.
constexpr int kDeepestBacking = 4;

bool readFlag(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == "1";
}

// The FUSE file systems whose files are on another machine, by the kind the mount table gives
// after "fuse.".
bool isNetworkFuseKind(std::string_view kind)
{
    static constexpr std::string_view kKinds[] = {"sshfs",   "rclone",    "gvfsd-fuse", "s3fs",
                                                  "gcsfuse", "curlftpfs", "davfs2"};
    return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

}  // namespace

CopyDevicePolicy::CopyDevicePolicy() : CopyDevicePolicy(u"/sys"_s, u"/proc/self/mountinfo"_s) {}

CopyDevicePolicy::CopyDevicePolicy(QString sysfs, QString mountTable)
    : sysfs_(std::move(sysfs)), mountTable_(std::move(mountTable))
{
}

int CopyDevicePolicy::copiesInFlight(long fileSystemType, dev_t device) const
{
    return onFileSystem(fileSystemType, device, 0);
}

int CopyDevicePolicy::onFileSystem(long fileSystemType, dev_t device, int depth) const
{
    switch (fileSystemType) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
            return kNetwork;
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
            return kMemory;
        case FUSE_SUPER_MAGIC:
            if (isNetworkFuse(device)) {
                return kNetwork;
            }
            break;
        default:
            break;
    }
    return onBlockDevice(device, depth);
}

bool CopyDevicePolicy::isNetworkFuse(dev_t device) const
{
    // "36 25 0:52 / /mnt/share rw,nosuid - fuse.sshfs user@host:/ rw,user_id=0"
    QFile table(mountTable_);
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray number =
        QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 3 || fields[2] != number || separator < 0 ||
            separator + 1 >= fields.size()) {
            continue;
        }
        const QByteArray& kind = fields[separator + 1];
        return kind.startsWith("fuse.") && isNetworkFuseKind(std::string_view(
                                               kind.constData() + 5, std::size_t(kind.size() - 5)));
    }
    return false;
}

int CopyDevicePolicy::onBlockDevice(dev_t device, int depth) const
{
    // A partition's disk is the folder above it.
    QString disk =
        QFile::symLinkTarget(sysfs_ + u"/dev/block/%1:%2"_s.arg(major(device)).arg(minor(device)));
    if (!disk.isEmpty() && QFile::exists(disk + u"/partition"_s)) {
        disk = disk.section(u'/', 0, -2);
    }
    return onDisk(disk, depth);
}

int CopyDevicePolicy::onDisk(const QString& disk, int depth) const
{
    if (disk.isEmpty()) {
        return kFastDisk;  // no block device of its own (a FUSE or overlay file system)
    }
    if (disk.contains(u"/usb"_s) || readFlag(disk + u"/removable"_s)) {
        return kStick;
    }
    // A loop device says it spins when the disk under its file does, or by default; what it
    // gains is that of the file system its file is on.
    QFile backing(disk + u"/loop/backing_file"_s);
    if (backing.open(QIODevice::ReadOnly)) {
        const QByteArray path = backing.readAll().chopped(1);  // ends in a newline
        return depth < kDeepestBacking ? onFileSystemOf(path, depth + 1) : kFastDisk;
    }
    static const QRegularExpression inMemory(u"/(zram|ram)[0-9]+$"_s);
    if (inMemory.match(disk).hasMatch()) {
        return kMemory;
    }
    // A virtual machine's disk says it spins unless the hypervisor tells it otherwise, which most
    // never do; it is whatever the host keeps it on, most often solid state, and takes parallel
    // copies as such a disk does.
    if (disk.contains(u"/virtio"_s)) {
        return kFastDisk;
    }
    return readFlag(disk + u"/queue/rotational"_s) ? kSpinningDisk : kFastDisk;
}

int CopyDevicePolicy::onFileSystemOf(const QByteArray& path, int depth) const
{
    struct statfs system;
    struct stat status;
    if (::statfs(path.constData(), &system) != 0 || ::stat(path.constData(), &status) != 0) {
        return kFastDisk;  // a backing file deleted since: its device cannot be told
    }
    return onFileSystem(static_cast<long>(system.f_type), status.st_dev, depth);
}

int processorsAvailable()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return CPU_COUNT(&set);
    }
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

int copiesInFlight(const OpenFolder& target)
{
    struct statfs system;
    if (::fstatfs(target.fd(), &system) != 0) {
        return 1;
    }
    // Each copy made ahead is handed over between threads; with few processors the hand-overs
    // cost more than the copies gain, and on two a sequential run is faster.
    const int parallel = std::max(1, processorsAvailable() / 2);
    return std::min(parallel, CopyDevicePolicy().copiesInFlight(static_cast<long>(system.f_type),
                                                                target.identity().device));
}

int copiesInFlight(const SortPlan& plan, const OpenFolder& target)
{
    if (plan.names.size() < 2 || movesByRenaming(plan)) {
        return 1;
    }
    return copiesInFlight(target);
}

}  // namespace runtime
