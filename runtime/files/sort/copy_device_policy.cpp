// The device policy of the copies made ahead: statfs's kinds of file system, the disk's folder
// in sysfs and what the file system's kind tells, read once a run.
#include "runtime/files/sort/copy_device_policy.h"

#include "runtime/files/errors/runtime_error.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <thread>
#include <utility>

using namespace Qt::StringLiterals;

namespace runtime {
namespace {

// A loop device on a file on a loop device...: deeper than this is taken as a fast disk.
constexpr int kDeepestBacking = 4;
// A file at least this large is copied for its bytes: its name is a small part of the work.
constexpr qint64 kLargeFile = 8 << 20;
// The first files looked at to tell a plan's sizes.
constexpr std::size_t kFilesSampled = 4;

bool readFlag(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == "1";
}

}  // namespace

CopyDevicePolicy::CopyDevicePolicy() : sysfs_(u"/sys"_s) {}

CopyDevicePolicy::CopyDevicePolicy(QString sysfs, std::vector<MountEntry> mounts)
    : sysfs_(std::move(sysfs)), fileSystems_(std::move(mounts))
{
}

CopyDevice CopyDevicePolicy::deviceOf(long fileSystemType, dev_t device) const
{
    return onFileSystem(fileSystemType, device, 0);
}

CopyDevice CopyDevicePolicy::onFileSystem(long fileSystemType, dev_t device, int depth) const
{
    const FileSystemKind kind = fileSystems_.numbered(fileSystemType, device);
    if (kind.onNetwork()) {
        return kind.carriesAllOnOneConnection() ? CopyDevice::OneConnection : CopyDevice::Network;
    }
    if (kind.inMemory()) {
        return CopyDevice::Memory;
    }
    // exfat-fuse and ntfs-3g serve one request at a time: a few copies at once keep the driver
    // busy while the kernel hands it the next one's requests.
    if (kind.servesOneRequestAtATime()) {
        return CopyDevice::FuseDriver;
    }
    return onBlockDevice(device, depth);
}

CopyDevice CopyDevicePolicy::onBlockDevice(dev_t device, int depth) const
{
    // A partition's disk is the folder above it.
    QString disk =
        QFile::symLinkTarget(sysfs_ + u"/dev/block/%1:%2"_s.arg(major(device)).arg(minor(device)));
    if (!disk.isEmpty() && QFile::exists(disk + u"/partition"_s)) {
        disk = disk.section(u'/', 0, -2);
    }
    return onDisk(disk, depth);
}

CopyDevice CopyDevicePolicy::onDisk(const QString& disk, int depth) const
{
    if (disk.isEmpty()) {
        return CopyDevice::FastDisk;  // no block device of its own (a FUSE or overlay file system)
    }
    if (disk.contains(u"/usb"_s) || readFlag(disk + u"/removable"_s)) {
        return CopyDevice::Stick;
    }
    // A loop device says it spins when the disk under its file does, or by default; what it
    // gains is that of the file system its file is on.
    QFile backing(disk + u"/loop/backing_file"_s);
    if (backing.open(QIODevice::ReadOnly)) {
        const QByteArray path = backing.readAll().chopped(1);  // ends in a newline
        return depth < kDeepestBacking ? onFileSystemOf(path, depth + 1) : CopyDevice::FastDisk;
    }
    static const QRegularExpression inMemory(u"/(zram|ram)[0-9]+$"_s);
    if (inMemory.match(disk).hasMatch()) {
        return CopyDevice::Memory;
    }
    // A virtual machine's disk says it spins unless the hypervisor tells it otherwise, which most
    // never do; it is whatever the host keeps it on, most often solid state, and takes parallel
    // copies as such a disk does.
    if (disk.contains(u"/virtio"_s)) {
        return CopyDevice::FastDisk;
    }
    return readFlag(disk + u"/queue/rotational"_s) ? CopyDevice::SpinningDisk
                                                   : CopyDevice::FastDisk;
}

CopyDevice CopyDevicePolicy::onFileSystemOf(const QByteArray& path, int depth) const
{
    struct statfs system;
    struct stat status;
    if (::statfs(path.constData(), &system) != 0 || ::stat(path.constData(), &status) != 0) {
        return CopyDevice::FastDisk;  // a backing file deleted since: its device cannot be told
    }
    return onFileSystem(static_cast<long>(system.f_type), status.st_dev, depth);
}

int copiesInFlight(CopyDevice device, FileSizes sizes, int processors)
{
    const int half = std::max(1, processors / 2);
    switch (device) {
        case CopyDevice::Stick:
            return 1;
        case CopyDevice::FuseDriver:
            return std::min(4, processors);
        case CopyDevice::SpinningDisk:
            return std::min(2, half);
        case CopyDevice::FastDisk:
        case CopyDevice::Memory:
            return sizes == FileSizes::Large ? processors : std::min(8, half);
        case CopyDevice::Network:
            return 16;
        // Four files of 128 MiB at once onto sshfs took a tenth longer than one at a time.
        case CopyDevice::OneConnection:
            return sizes == FileSizes::Large ? 1 : 16;
    }
    return 1;
}

int processorsAvailable()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return CPU_COUNT(&set);
    }
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

namespace {

// Large when each of the first files is: a plan of photos, videos or disk images. A file that
// cannot be looked at here only counts as not large; its copy meets the failure on its own.
FileSizes sizesOf(const SortPlan& plan, const OpenFolder& source)
{
    const std::size_t sampled = std::min(kFilesSampled, plan.names.size());
    for (std::size_t i = 0; i < sampled; ++i) {
        struct stat status;
        try {
            const FileEntry file = FileEntry::in(source, plan.sourceFolder, plan.names[i]);
            if (::fstatat(source.fd(), file.name.constData(), &status, 0) != 0 ||
                status.st_size < kLargeFile) {
                return FileSizes::Small;
            }
        } catch (const RuntimeError&) {
            return FileSizes::Small;
        }
    }
    return FileSizes::Large;
}

}  // namespace

int copiesInFlight(const SortPlan& plan, const OpenFolder& source, const OpenFolder& target)
{
    if (plan.names.size() < 2 || movesByRenaming(plan)) {
        return 1;
    }
    const int copies = copiesInFlight(target, sizesOf(plan, source));
    return static_cast<int>(std::min<std::size_t>(std::size_t(copies), plan.names.size()));
}

int copiesInFlight(const OpenFolder& target, FileSizes sizes)
{
    struct statfs system;
    if (::fstatfs(target.fd(), &system) != 0) {
        return 1;
    }
    const CopyDevice device =
        CopyDevicePolicy().deviceOf(static_cast<long>(system.f_type), target.identity().device);
    return copiesInFlight(device, sizes, processorsAvailable());
}

}  // namespace runtime
