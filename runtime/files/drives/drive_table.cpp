// The drive table and the path mapping. Windows-form paths are split on "\" and each name is
// checked before it is joined onto the drive's root, so no name can climb out of it.
#include "runtime/files/drives/drive_table.h"

#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/folders/folder_reader.h"
#include "runtime/files/paths/name_bytes.h"
#include "runtime/files/paths/windows_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include <mntent.h>

namespace runtime {
namespace {

struct MountTableCloser {
    void operator()(FILE* file) const { endmntent(file); }
};

bool isRemovableMountPoint(const QByteArray& mountPoint)
{
    return mountPoint.startsWith("/media/") || mountPoint.startsWith("/run/media/") ||
           mountPoint.startsWith("/mnt/");
}

QByteArray realPath(const QByteArray& path)
{
    return QFile::encodeName(QFileInfo(QFile::decodeName(path)).canonicalFilePath());
}

// The host's volumes of real devices (their source is a /dev node), in mount-point order, each
// called by its label or, without one, by its mount folder's name.
std::vector<Volume> hostVolumes()
{
    const QHash<QByteArray, QString> labels = volumeLabels("/dev/disk/by-label");
    std::vector<Volume> volumes;
    const std::unique_ptr<FILE, MountTableCloser> table(setmntent("/proc/self/mounts", "re"));
    if (!table) {
        return volumes;
    }
    mntent entry{};
    char buffer[4096];
    while (getmntent_r(table.get(), &entry, buffer, sizeof buffer) != nullptr) {
        const QByteArray mountPoint(entry.mnt_dir);
        const QByteArray device(entry.mnt_fsname);
        if (device.startsWith("/dev/") && isRemovableMountPoint(mountPoint)) {
            volumes.push_back(
                {mountPoint,
                 labels.value(realPath(device), QFile::decodeName(mountPoint).section(u'/', -1))});
        }
    }
    std::sort(volumes.begin(), volumes.end(),
              [](const Volume& a, const Volume& b) { return a.mountPoint < b.mountPoint; });
    return volumes;
}

}  // namespace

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

DriveTable DriveTable::forHost()
{
    DriveTable table;
    table.addDrive(u'C', "/", QStringLiteral("/"));
    const QString home = QDir::homePath();
    table.addDrive(u'H', QFile::encodeName(home), home.section(u'/', -1));
    table.setVolumeSource(hostVolumes);
    return table;
}

void DriveTable::setVolumeSource(VolumeSource source)
{
    volumeSource_ = std::move(source);
    refresh();
}

void DriveTable::addDrive(QChar letter, const QByteArray& root, const QString& volumeName)
{
    const QChar upper = letter.toUpper();
    drives_.push_back({upper, root, volumeName, true, driveRoot(upper)});
    std::sort(drives_.begin(), drives_.end(),
              [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
}

void DriveTable::setAttached(QChar letter, bool attached)
{
    if (Drive* drive = findMutable(letter)) {
        drive->attached = attached;
    }
}

void DriveTable::refresh()
{
    if (!volumeSource_) {
        return;
    }
    const std::vector<Volume> volumes = volumeSource_();
    markAttached(volumes);
    for (const Volume& volume : volumes) {
        const bool known = std::any_of(drives_.begin(), drives_.end(),
                                       [&](const Drive& d) { return d.root == volume.mountPoint; });
        const QChar letter = nextFreeLetter();
        if (!known && !letter.isNull()) {
            addDrive(letter, volume.mountPoint, volume.name);
        }
    }
}

void DriveTable::markAttached(const std::vector<Volume>& volumes)
{
    for (Drive& drive : drives_) {
        if (drive.letter != u'C' && drive.letter != u'H') {
            drive.attached = std::any_of(volumes.begin(), volumes.end(), [&](const Volume& v) {
                return v.mountPoint == drive.root;
            });
        }
    }
}

QChar DriveTable::nextFreeLetter() const
{
    for (char16_t letter = u'D'; letter <= u'Z'; ++letter) {
        if (letter != u'H' && find(QChar(letter)) == nullptr) {
            return QChar(letter);
        }
    }
    return {};
}

const Drive* DriveTable::find(QChar letter) const
{
    const QChar upper = letter.toUpper();
    const auto it = std::find_if(drives_.begin(), drives_.end(),
                                 [&](const Drive& d) { return d.letter == upper; });
    return it == drives_.end() ? nullptr : &*it;
}

Drive* DriveTable::findMutable(QChar letter)
{
    return const_cast<Drive*>(std::as_const(*this).find(letter));
}

bool DriveTable::isReady(QChar letter) const
{
    const Drive* drive = find(letter);
    return drive != nullptr && drive->attached && canList(drive->root);
}

bool DriveTable::lookUpReady(QChar letter)
{
    if (volumeSource_) {
        markAttached(volumeSource_());
    }
    return isReady(letter);
}

std::optional<HostPath> DriveTable::onReadyDrive(const QString& windowsPath) const
{
    const std::optional<QChar> letter = driveLetter(windowsPath);
    if (!letter || !isReady(*letter)) {
        return std::nullopt;
    }
    return toHost(windowsPath);
}

QString DriveTable::designation(const Drive& drive)
{
    const QString letter = QString(drive.letter.toLower()) + u':';
    return drive.volumeName.isEmpty() ? letter
                                      : letter + QStringLiteral(" [") + drive.volumeName + u']';
}

QString DriveTable::currentFolder(QChar letter) const
{
    const Drive* drive = find(letter);
    return drive != nullptr ? drive->currentFolder : QString();
}

void DriveTable::setCurrentFolder(const QString& windowsFolder)
{
    if (const std::optional<QChar> letter = driveLetter(windowsFolder)) {
        if (Drive* drive = findMutable(*letter)) {
            drive->currentFolder = windowsFolder;
        }
    }
}

HostPath DriveTable::toHost(const QString& windowsPath) const
{
    const std::optional<QChar> letter = driveLetter(windowsPath);
    const Drive* drive = letter ? find(*letter) : nullptr;
    if (drive == nullptr) {
        throw RuntimeError(ErrorNumber::PathNotFound, windowsPath);
    }
    QByteArray native = drive->root;
    QStringView rest = QStringView(windowsPath).sliced(2);
    if (rest.startsWith(u'\\')) {
        rest = rest.sliced(1);
    }
    if (rest.endsWith(u'\\')) {
        rest.chop(1);
    }
    if (!rest.isEmpty()) {
        for (const QStringView name : rest.split(u'\\')) {
            if (!isSingleName(name)) {
                throw RuntimeError(ErrorNumber::PathFileAccess, windowsPath);
            }
            if (!native.endsWith('/')) {
                native += '/';
            }
            native += bytesOfName(name);
        }
    }
    return {native, windowsPath};
}

}  // namespace runtime
