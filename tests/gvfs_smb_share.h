// A Samba share opened through GVFS, as a GNOME user opens one in the file manager: an smbd of
// the test's own on 127.0.0.1 (its own port, configuration, password and state folders), a
// private D-Bus session with GVFS's daemons in it, and `gio mount` with the share's password.
// GVFS shows the share at runtime/gvfs/<share's name> through gvfsd-fuse. Everything it started
// is stopped by process id however the test ends: the test process takes the daemons that leave
// their parents as its own (a child subreaper), so that it knows them.
#pragma once

#include "real_media.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace real_media {

class GvfsSmbShare {
public:
    // Serves folder/exported as "share", and opens it through GVFS with runtime folder
    // folder/run. Null, with the reason in *failure, where it cannot.
    static std::unique_ptr<GvfsSmbShare> start(const QString& folder, QString* failure)
    {
        const QString why = whyNot({"smbd", "smbpasswd", "dbus-daemon", "gio", "fusermount3"});
        if (!why.isEmpty()) {
            *failure = why;
            return nullptr;
        }
        if (!QFile::exists(QStringLiteral("/usr/libexec/gvfsd")) ||
            !QFile::exists(QStringLiteral("/usr/libexec/gvfsd-smb")) ||
            !QFile::exists(QStringLiteral("/usr/libexec/gvfsd-fuse"))) {
            *failure = QStringLiteral(
                "GVFS's smb and fuse daemons are not installed "
                "(make test installs gvfs-backends and gvfs-fuse)");
            return nullptr;
        }
        // Daemons that leave their parents come back to this process, which can stop them.
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
            *failure = QStringLiteral("cannot take the share's daemons as this process's own");
            return nullptr;
        }
        auto share = std::make_unique<GvfsSmbShare>(Key{}, folder);
        share->before_ = descendants(::getpid());
        return share->startServer(failure) && share->startSession(failure) && share->mount(failure)
                   ? std::move(share)
                   : nullptr;
    }

    GvfsSmbShare(const GvfsSmbShare&) = delete;
    GvfsSmbShare& operator=(const GvfsSmbShare&) = delete;
    ~GvfsSmbShare()
    {
        unmount();
        detach(gvfsFolder());
        // GVFS's daemons are started by D-Bus and leave their parents; as this process reaps
        // its orphans, each is one of its own that was not there before the share.
        const std::vector<pid_t> started = startedSince();
        for (int round = 0; round < 2; ++round) {
            for (const pid_t pid : started) {
                ::kill(pid, round == 0 ? SIGTERM : SIGKILL);
            }
            if (round == 0) {
                QThread::msleep(200);
            }
        }
        for (const pid_t pid : started) {
            ::waitpid(pid, nullptr, WNOHANG);
        }
        for (QProcess* process : {&gvfsd_, &smbd_}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // The folder as the server has it.
    QString exported() const { return folder_ + QStringLiteral("/exported"); }
    // The runtime folder the share's GVFS has its folder in.
    QString runtimeFolder() const { return folder_ + QStringLiteral("/run"); }
    QString gvfsFolder() const { return runtimeFolder() + QStringLiteral("/gvfs"); }
    // Its folder name under gvfsFolder(), as GVFS writes it.
    QString shareFolderName() const
    {
        return QStringLiteral("smb-share:port=%1,server=127.0.0.1,share=share").arg(port_);
    }
    QString mountPoint() const { return gvfsFolder() + u'/' + shareFolderName(); }

    // Opens the share again after unmount(), as a user does in the file manager.
    bool mount(QString* failure)
    {
        QProcess gio;
        gio.setProcessEnvironment(environment_);
        gio.setProcessChannelMode(QProcess::MergedChannels);
        gio.start(QStringLiteral("gio"), {QStringLiteral("mount"), url()});
        gio.write("root\nWORKGROUP\nvelmora\n");  // user, domain and password, as asked
        gio.closeWriteChannel();
        if (!gio.waitForFinished(30000) || gio.exitCode() != 0) {
            *failure = QStringLiteral("gio mount: ") + QString::fromLocal8Bit(gio.readAll());
            gio.kill();
            gio.waitForFinished();
            return false;
        }
        // gvfsd-fuse shows a share a moment after it is mounted.
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(mountPoint())) {
            if (waited.elapsed() > 10000) {
                *failure = QStringLiteral("the share did not show in ") + gvfsFolder();
                return false;
            }
            QThread::msleep(20);
        }
        return true;
    }
    // Unmounts it as the file manager's Unmount does.
    void unmount()
    {
        QProcess gio;
        gio.setProcessEnvironment(environment_);
        gio.start(QStringLiteral("gio"), {QStringLiteral("mount"), QStringLiteral("-u"), url()});
        gio.waitForFinished(30000);
    }

    // Only through start().
    struct Key {};
    GvfsSmbShare(Key, const QString& folder)
        : folder_(folder), environment_(QProcessEnvironment::systemEnvironment())
    {
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
        // No volume monitors of the desktop's: only the share is wanted.
        environment_.insert(QStringLiteral("GIO_USE_VOLUME_MONITOR"), QStringLiteral("unix"));
    }

private:
    QString url() const { return QStringLiteral("smb://127.0.0.1:%1/share").arg(port_); }

    bool startServer(QString* failure)
    {
        const QString state = folder_ + QStringLiteral("/samba");
        for (const char* sub : {"lock", "state", "cache", "private", "pid", "ncalrpc"}) {
            QDir().mkpath(state + u'/' + QLatin1String(sub));
        }
        QDir().mkpath(exported());
        QDir().mkpath(runtimeFolder());
        QFile::setPermissions(runtimeFolder(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString config = state + QStringLiteral("/smb.conf");
        // A port taken between the probe and the server's start is tried again with another.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freeLocalPort();
            QFile file(config);
            if (port_ == 0 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                *failure = QStringLiteral("no port or configuration for smbd");
                return false;
            }
            file.write(QStringLiteral("[global]\n"
                                      "smb ports = %1\n"
                                      "bind interfaces only = yes\n"
                                      "interfaces = 127.0.0.1\n"
                                      "lock directory = %2/lock\n"
                                      "state directory = %2/state\n"
                                      "cache directory = %2/cache\n"
                                      "private dir = %2/private\n"
                                      "pid directory = %2/pid\n"
                                      "ncalrpc dir = %2/ncalrpc\n"
                                      "log file = %2/smbd.log\n"
                                      "passdb backend = tdbsam:%2/private/passdb.tdb\n"
                                      "server role = standalone server\n"
                                      "disable netbios = yes\n"
                                      "load printers = no\n"
                                      "printcap name = /dev/null\n"
                                      "disable spoolss = yes\n"
                                      "[share]\n"
                                      "path = %3\n"
                                      "read only = no\n")
                           .arg(port_)
                           .arg(state, exported())
                           .toUtf8());
            file.close();
            QProcess password;
            password.setProcessEnvironment(environment_);
            password.start(QStringLiteral("smbpasswd"),
                           {QStringLiteral("-c"), config, QStringLiteral("-s"),
                            QStringLiteral("-a"), QStringLiteral("root")});
            password.write("velmora\nvelmora\n");
            password.closeWriteChannel();
            if (!password.waitForFinished(30000) || password.exitCode() != 0) {
                *failure = QStringLiteral("smbpasswd: ") +
                           QString::fromLocal8Bit(password.readAllStandardError());
                return false;
            }
            smbd_.setProcessEnvironment(environment_);
            smbd_.setStandardOutputFile(state + QStringLiteral("/smbd.out"));
            smbd_.setStandardErrorFile(state + QStringLiteral("/smbd.out"));
            smbd_.start(QStringLiteral("smbd"),
                        {QStringLiteral("--foreground"), QStringLiteral("--no-process-group"),
                         QStringLiteral("-s"), config});
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 10000 && smbd_.state() != QProcess::NotRunning) {
                if (listening(port_)) {
                    return true;
                }
                QThread::msleep(20);
            }
            smbd_.kill();
            smbd_.waitForFinished();
        }
        *failure = QStringLiteral("smbd did not start on port %1").arg(port_);
        return false;
    }

    // A session bus of the share's own, and GVFS's daemon on it with its FUSE folder.
    bool startSession(QString* failure)
    {
        QProcess bus;
        bus.setProcessEnvironment(environment_);
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--print-address=1"),
                   QStringLiteral("--fork")});
        if (!bus.waitForFinished(30000) || bus.exitCode() != 0) {
            *failure = QStringLiteral("dbus-daemon: ") +
                       QString::fromLocal8Bit(bus.readAllStandardError());
            return false;
        }
        const QStringList lines =
            QString::fromLocal8Bit(bus.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        if (lines.empty()) {
            *failure = QStringLiteral("dbus-daemon gave no address");
            return false;
        }
        environment_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), lines[0].trimmed());
        gvfsd_.setProcessEnvironment(environment_);
        gvfsd_.setStandardOutputFile(folder_ + QStringLiteral("/gvfsd.out"));
        gvfsd_.setStandardErrorFile(folder_ + QStringLiteral("/gvfsd.out"));
        gvfsd_.start(QStringLiteral("/usr/libexec/gvfsd"), QStringList());
        QElapsedTimer waited;
        waited.start();
        while (!isGvfsMounted()) {
            if (waited.elapsed() > 10000 || gvfsd_.state() == QProcess::NotRunning) {
                *failure = QStringLiteral("gvfsd-fuse did not mount ") + gvfsFolder();
                return false;
            }
            QThread::msleep(20);
        }
        return true;
    }

    bool isGvfsMounted() const
    {
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        return table.open(QIODevice::ReadOnly) &&
               table.readAll().contains(' ' + QFile::encodeName(gvfsFolder()) + ' ');
    }

    // This process's own below it that the share started: all but those of before and the
    // two the QProcess members stop themselves.
    std::vector<pid_t> startedSince() const
    {
        std::vector<pid_t> found = descendants(::getpid());
        std::erase_if(found, [this](pid_t pid) {
            return std::find(before_.begin(), before_.end(), pid) != before_.end() ||
                   pid == gvfsd_.processId() || pid == smbd_.processId();
        });
        return found;
    }

    QString folder_;
    QProcessEnvironment environment_;
    QProcess smbd_;
    QProcess gvfsd_;
    std::vector<pid_t> before_;
    quint16 port_ = 0;
};

}  // namespace real_media
