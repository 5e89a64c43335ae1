// A tmpfs mounted for one test: a small one fills up, a read-only one refuses every write; and
// /dev/shm told apart.
#pragma once

#include "raw_files.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstring>

// Whether /dev/shm is a tmpfs: a folder in memory, on another file system than the test's.
inline bool sharedMemoryIsTmpfs()
{
    struct statfs memory {};
    return statfs("/dev/shm", &memory) == 0 && memory.f_type == TMPFS_MAGIC;
}

// A tmpfs of its own on a folder, taken away again however the test ends.
class TmpfsMount {
public:
    TmpfsMount(const QString& folder, const char* options) : point_(native(folder))
    {
        if (mount("velmora-test", point_.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options) !=
            0) {
            error_ = errno;
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    // Detached, since the window's watchers may still hold the folder.
    ~TmpfsMount()
    {
        if (error_ == 0 && umount2(point_.constData(), MNT_DETACH) != 0) {
            qWarning("cannot unmount %s: %s", point_.constData(), std::strerror(errno));
        }
    }

    // 0 once mounted, otherwise why the mount was refused.
    int error() const { return error_; }

    bool makeReadOnly() const
    {
        return mount(nullptr, point_.constData(), nullptr,
                     MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

private:
    QByteArray point_;
    int error_ = 0;
};
