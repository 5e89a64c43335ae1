// The drive table and the path mapping. Windows-form paths are split on "\" and each name is
// checked before it is joined onto the drive's root, so no name can climb out of it.
#include "runtime/files/drives/drive_table.h"

#include "runtime/files/drives/folder_answering.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/folders/folder_reader.h"
#include "runtime/files/paths/name_bytes.h"
#include "runtime/files/paths/windows_path.h"

#include <QFile>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runtime {
namespace {

// The home folder: HOME where it is set, as the desktop takes it; else the password database's.
QByteArray userHome()
{
    // An empty HOME counts as unset.
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty()) {
        return home;
    }
    // The entry's strings lie in this buffer, so pw_dir is copied into a QByteArray before the
    // buffer goes. If the lookup fails, an entry too long for the buffer included, the home is
    // "/".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return QByteArray(found->pw_dir);
    }
    return QByteArrayLiteral("/");
}

// Whether the root is still a mount's (not the folder left where a volume was unmounted) and can
// be listed. The kernel says which folders are mounts' roots; a device number would not do, as
// btrfs gives a subvolume's files another than the mount table's. Each step may wait on a
// share's server.
bool isReachableRoot(const QByteArray& root, bool mountRoot)
{
    struct statx info {};
    if (statx(AT_FDCWD, root.constData(), AT_STATX_SYNC_AS_STAT, STATX_TYPE, &info) != 0) {
        return false;
    }
    // The mask tells whether the kernel reports this attribute at all. Where it does not, the root
    // is taken as mounted and only the listing decides.
    const bool known = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    const bool mounted = !known || (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return (!mountRoot || mounted) && canList(root);
}

}  // namespace

DriveTable DriveTable::forHost()
{
    return forPlaces(VolumePlaces::forUser(userHome()));
}

// C and H go in before the volume source is set, because setting it hands out letters at once: a
// volume mounted at either root is then already known and gets no second letter. H is named by the
// last part of the home path, "user" for "/home/user".
DriveTable DriveTable::forPlaces(const VolumePlaces& places)
{
    DriveTable table;
    table.addDrive(u'C', "/", QStringLiteral("/"));
    table.addDrive(u'H', places.home, QFile::decodeName(places.home).section(u'/', -1));
    table.setVolumeSource(hostVolumeSource(places));
    return table;
}

DriveTable::VolumeSource DriveTable::hostVolumeSource(const VolumePlaces& places)
{
    // The labels are held by a shared pointer, so copies of this function, and of a table holding
    // it, use one set of probes and do not ask a device again.
    return [places, labels = std::make_shared<DeviceLabels>()] {
        return hostVolumes(places, *labels);
    };
}

void DriveTable::setVolumeSource(VolumeSource source)
{
    volumeSource_ = std::move(source);
    refresh();
}

// Does not check that the letter is free; the caller picks it. The push and the sort move drives
// about, so a pointer from find() must not be kept across this call.
void DriveTable::addDrive(QChar letter, const QByteArray& root, const QString& volumeName,
                          bool mountRoot)
{
    const QChar upper = letter.toUpper();
    drives_.push_back({upper, root, volumeName, true, driveRoot(upper), mountRoot,
                       BoundedProbe(answeringOf(root))});
    std::sort(drives_.begin(), drives_.end(),
              [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
}

void DriveTable::setAttached(QChar letter, bool attached)
{
    if (Drive* drive = findMutable(letter)) {
        drive->attached = attached;
    }
}

// Drives are added or marked here, never removed, so a volume that comes back to its mount point
// gets its old letter. Without a source nothing changes, and what setAttached() set stands.
void DriveTable::refresh()
{
    if (!volumeSource_) {
        return;
    }
    const std::vector<Volume> volumes = volumeSource_();
    markAttached(volumes);
    for (const Volume& volume : volumes) {
        // Looks at the drives as they are now, those added earlier in this loop included, so a
        // mount point listed twice gets one letter.
        const bool known = std::any_of(drives_.begin(), drives_.end(),
                                       [&](const Drive& d) { return d.root == volume.mountPoint; });
        const QChar letter = nextFreeLetter();
        // Once the letters run out, further volumes are left without a drive.
        if (!known && !letter.isNull()) {
            addDrive(letter, volume.mountPoint, volume.name, volume.mountRoot);
        }
    }
}

void DriveTable::markAttached(const std::vector<Volume>& volumes)
{
    for (Drive& drive : drives_) {
        // C and H do not depend on the volume list; matched against it, they would be detached
        // whenever it lacks their roots.
        if (drive.letter != u'C' && drive.letter != u'H') {
            // The exchange stores the new state and returns the old one, which shows a drive that
            // has just come back.
            const bool wasAttached = std::exchange(
                drive.attached, std::any_of(volumes.begin(), volumes.end(), [&](const Volume& v) {
                    return v.mountPoint == drive.root;
                }));
            if (drive.attached && !wasAttached) {
                // Another volume may be mounted there now, a share where a stick was.
                drive.probe = BoundedProbe(answeringOf(drive.root));
            }
        }
    }
}

// Detached drives still hold their letters, as find() ignores attached. With only C and H present,
// five volumes get D, E, F, G and I. A null QChar means that none is left.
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
    // The const_cast only takes back the const added for the call: this method is not const, so
    // the drives may be changed.
    return const_cast<Drive*>(std::as_const(*this).find(letter));
}

bool DriveTable::isReady(QChar letter) const
{
    const Drive* drive = find(letter);
    // A detached drive is answered from the table, with no probe started.
    if (drive == nullptr || !drive->attached) {
        return false;
    }
    // The lambda takes copies of the root and the flag, so a look still waiting on a server after
    // the bound needs nothing from the table. No answer in time counts as not ready.
    return drive->probe
        .run([root = drive->root, mountRoot = drive->mountRoot] {
            return isReachableRoot(root, mountRoot);
        })
        .value_or(false);
}

// Brings the attached marks up to date before asking, where isReady() goes by the last ones. New
// volumes get no letter here; that is left to refresh().
bool DriveTable::lookUpReady(QChar letter)
{
    if (volumeSource_) {
        markAttached(volumeSource_());
    }
    return isReady(letter);
}

// Empty only for a missing letter or a drive not ready. A bad name in the path still throws from
// toHost().
std::optional<HostPath> DriveTable::onReadyDrive(const QString& windowsPath) const
{
    const std::optional<QChar> letter = driveLetter(windowsPath);
    if (!letter || !isReady(*letter)) {
        return std::nullopt;
    }
    return toHost(windowsPath);
}

// Gives "d: [STICK]" for drive D with the volume name STICK, and "d:" for one without a name.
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

// Keeps the path as given, without looking whether the folder exists. A path with no letter, or
// with one that has no drive, is ignored.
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
        throw RuntimeError(ErrorNumber::PathNotFound, windowsPath, Refusal::NoSuchDrive);
    }
    QByteArray native = drive->root;
    // Skips the letter and colon, then one backslash at either end. With D at /media/stick,
    // "D:\a\b\" leaves "a\b" and becomes /media/stick/a/b, while "D:\" leaves nothing and becomes
    // the root itself. The drive's current folder plays no part: "D:a" starts at the root too.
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
                throw RuntimeError(ErrorNumber::PathFileAccess, windowsPath,
                                   Refusal::NotASingleName);
            }
            // The root may itself end in a slash, as that of C does: "C:\etc" becomes "/etc", not
            // "//etc".
            if (!native.endsWith('/')) {
                native += '/';
            }
            native += bytesOfName(name);
        }
    }
    // The path as the caller wrote it goes along as the shown form, so messages name the file as
    // the user knows it.
    return {native, windowsPath};
}

}  // namespace runtime
