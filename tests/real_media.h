// Real file systems for the tests, started by the tests themselves: images on loop devices
// (exFAT through exfat-fuse, NTFS through ntfs-3g, ext4 with the kernel's driver), an sshfs
// mount of a folder through an sshd of the test's own on 127.0.0.1, and an rclone mount of a
// folder. Each is taken away again,
// its server stopped by its process id, however the test ends.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace real_media {

// Why real media cannot be used here, or empty where they can: they need root, and each of the
// programs named.
inline QString whyNot(std::initializer_list<const char*> programs)
{
    if (geteuid() != 0) {
        return QStringLiteral("mounting a real file system needs root");
    }
    for (const char* program : programs) {
        const QString name = QString::fromLatin1(program);
        if (QStandardPaths::findExecutable(name).isEmpty() &&
            QStandardPaths::findExecutable(name,
                                           {QStringLiteral("/sbin"), QStringLiteral("/usr/sbin")})
                .isEmpty()) {
            return QStringLiteral("%1 is not installed (make test installs it)").arg(name);
        }
    }
    return {};
}

// Runs a command to its end; its output, or why it failed, in *failure.
inline bool run(const QString& program, const QStringList& arguments, QString* failure,
                int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        return true;
    }
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    if (failure != nullptr) {
        *failure = QStringLiteral("%1 %2: %3")
                       .arg(program, arguments.join(QLatin1Char(' ')),
                            QString::fromLocal8Bit(process.readAll()).trimmed());
    }
    return false;
}

// A lazy unmount: the window's watchers, or a file a failed test left open, may still hold it.
inline void detach(const QString& mountPoint)
{
    const QByteArray point = QFile::encodeName(mountPoint);
    static_cast<void>(umount2(point.constData(), MNT_DETACH));
}

// A file system image on a loop device, mounted on a folder of the caller's: a stick as the
// desktop mounts it. unplug() takes it away as pulling the stick does; plugIn() brings it back.
class LoopImage {
public:
    enum class Kind { Exfat, Ntfs, Ext4 };

    // Made in folder (a temporary folder of the test's) and mounted at folder/mnt, with the mount
    // options given (for exFAT and NTFS those of their FUSE drivers, "uid=1000,gid=1000"; for
    // ext4 the kernel's, "acl,user_xattr"). Null, with the reason in *failure, where it cannot.
    static std::unique_ptr<LoopImage> make(Kind kind, const QString& folder, int megabytes,
                                           const QString& label, const QString& options,
                                           QString* failure)
    {
        const QString why = whyNot({"losetup", kind == Kind::Exfat  ? "mkfs.exfat"
                                               : kind == Kind::Ntfs ? "mkntfs"
                                                                    : "mkfs.ext4"});
        if (!why.isEmpty()) {
            *failure = why;
            return nullptr;
        }
        auto image = std::make_unique<LoopImage>(Key{}, kind, folder, options);
        QFile file(image->image_);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(megabytes) << 20)) {
            *failure = QStringLiteral("cannot make %1").arg(image->image_);
            return nullptr;
        }
        file.close();
        const bool formatted =
            kind == Kind::Exfat  ? run(QStringLiteral("mkfs.exfat"),
                                       {QStringLiteral("-L"), label, image->image_}, failure)
            : kind == Kind::Ntfs ? run(QStringLiteral("mkntfs"),
                                       {QStringLiteral("-F"), QStringLiteral("-Q"),
                                        QStringLiteral("-L"), label, image->image_},
                                       failure)
                                 : run(QStringLiteral("mkfs.ext4"),
                                       {QStringLiteral("-q"), QStringLiteral("-F"),
                                        QStringLiteral("-L"), label, image->image_},
                                       failure);
        if (!formatted || !QDir().mkpath(image->mountPoint_) || !image->attach(failure) ||
            !image->plugIn(failure)) {
            return nullptr;
        }
        return image;
    }

    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;
    ~LoopImage()
    {
        unplug();
        if (!device_.isEmpty()) {
            // A FUSE driver may still be letting the device go; losetup -d then only marks it
            // for removal, which is as good.
            static_cast<void>(
                run(QStringLiteral("losetup"), {QStringLiteral("-d"), device_}, nullptr));
        }
    }

    QString mountPoint() const { return mountPoint_; }
    QString device() const { return device_; }
    QString imageFile() const { return image_; }

    // Mounts the image again at its place after unplug().
    bool plugIn(QString* failure)
    {
        QStringList arguments;
        QString program;
        switch (kind_) {
            case Kind::Exfat:
                program = QStringLiteral("mount.exfat-fuse");
                break;
            case Kind::Ntfs:
                program = QStringLiteral("ntfs-3g");
                break;
            case Kind::Ext4:
                program = QStringLiteral("mount");
                arguments << QStringLiteral("-t") << QStringLiteral("ext4");
                break;
        }
        if (!options_.isEmpty()) {
            arguments << QStringLiteral("-o") << options_;
        }
        arguments << device_ << mountPoint_;
        if (!run(program, arguments, failure)) {
            return false;
        }
        mounted_ = true;
        return true;
    }
    // Takes the file system away as an unplugged stick goes: whatever still has it open keeps
    // it until it lets go.
    void unplug()
    {
        if (mounted_) {
            detach(mountPoint_);
            mounted_ = false;
        }
    }
    // Unmounts as the desktop's Eject does: false (the folder busy) while anything holds it.
    bool eject(QString* failure)
    {
        if (!run(QStringLiteral("umount"), {mountPoint_}, failure)) {
            return false;
        }
        mounted_ = false;
        return true;
    }

    // Only through make().
    struct Key {};
    LoopImage(Key, Kind kind, const QString& folder, const QString& options)
        : kind_(kind),
          image_(folder + QStringLiteral("/image")),
          mountPoint_(folder + QStringLiteral("/mnt")),
          options_(options)
    {
    }

private:
    bool attach(QString* failure)
    {
        QProcess losetup;
        losetup.start(QStringLiteral("losetup"),
                      {QStringLiteral("--find"), QStringLiteral("--show"), image_});
        if (!losetup.waitForFinished(30000) || losetup.exitCode() != 0) {
            *failure = QStringLiteral("losetup: ") +
                       QString::fromLocal8Bit(losetup.readAllStandardError()).trimmed();
            return false;
        }
        device_ = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        return !device_.isEmpty();
    }

    Kind kind_;
    QString image_;
    QString mountPoint_;
    QString options_;
    QString device_;
    bool mounted_ = false;
};

// A port on 127.0.0.1 that nothing listens on now.
inline quint16 freeLocalPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (probe >= 0) {
        ::close(probe);
    }
    return port;
}

// Whether something accepts connections on the port of 127.0.0.1.
inline bool listening(quint16 port)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) {
        ::close(probe);
    }
    return connected;
}

// The processes below pid, its children and theirs, from each process's parent in /proc.
inline std::vector<pid_t> descendants(pid_t pid)
{
    std::vector<std::pair<pid_t, pid_t>> parents;  // (process, its parent)
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isNumber = false;
        const pid_t process = name.toInt(&isNumber);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(name));
        if (!isNumber || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (command) state ppid ...": the command may hold spaces and brackets.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) {
            parents.emplace_back(process, fields[1].toInt());
        }
    }
    std::vector<pid_t> found{pid};
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& [process, parent] : parents) {
            if (parent == found[i]) {
                found.push_back(process);
            }
        }
    }
    found.erase(found.begin());
    return found;
}

// A folder served by an sshd of its own on 127.0.0.1 (its own port, host key, client key and
// configuration, all in the test's folder) and mounted with sshfs, as a desktop user mounts a
// server. A write made on the server's side goes into exported() itself, not through the mount.
class SshfsShare {
public:
    // Serves folder/exported and mounts it at folder/mnt, with the further sshfs options given
    // ("reconnect,ServerAliveInterval=1"). Null, with the reason in *failure, where it cannot.
    static std::unique_ptr<SshfsShare> start(const QString& folder, QString* failure,
                                             const QString& options = {})
    {
        const QString why = whyNot({"sshd", "ssh-keygen", "sshfs"});
        if (!why.isEmpty()) {
            *failure = why;
            return nullptr;
        }
        auto share = std::make_unique<SshfsShare>(Key{}, folder);
        if (!QDir().mkpath(share->exported_) || !QDir().mkpath(share->mountPoint_) ||
            !QDir().mkpath(QStringLiteral("/run/sshd"))) {
            *failure = QStringLiteral("cannot make the share's folders in ") + folder;
            return nullptr;
        }
        const QString keys = folder + QStringLiteral("/ssh");
        QDir().mkpath(keys);
        const QString hostKey = keys + QStringLiteral("/host_key");
        const QString clientKey = keys + QStringLiteral("/client_key");
        if (!run(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                  QStringLiteral("-N"), QString(), QStringLiteral("-f"), hostKey},
                 failure) ||
            !run(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                  QStringLiteral("-N"), QString(), QStringLiteral("-f"), clientKey},
                 failure) ||
            !QFile::copy(clientKey + QStringLiteral(".pub"),
                         keys + QStringLiteral("/authorized_keys"))) {
            return nullptr;
        }
        // A port taken between the probe and the server's start is tried again with another.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (share->startServer(keys, hostKey, failure)) {
                break;
            }
        }
        if (share->serverPid_ <= 0) {
            return nullptr;
        }
        share->mountOptions_ = QStringLiteral(
                                   "IdentityFile=%1,StrictHostKeyChecking=no,"
                                   "UserKnownHostsFile=/dev/null,BatchMode=yes,allow_other")
                                   .arg(clientKey);
        if (!options.isEmpty()) {
            share->mountOptions_ += QLatin1Char(',') + options;
        }
        if (!share->mount(failure)) {
            return nullptr;
        }
        return share;
    }

    // Mounts the share again after unmount(), as a user does.
    bool mount(QString* failure)
    {
        if (!run(QStringLiteral("sshfs"),
                 {QStringLiteral("-p"), QString::number(port_), QStringLiteral("-o"), mountOptions_,
                  QStringLiteral("root@127.0.0.1:") + exported_, mountPoint_},
                 failure)) {
            return false;
        }
        mounted_ = true;
        return true;
    }
    // Unmounts it as the desktop's Unmount does, whatever still holds it.
    void unmount()
    {
        if (mounted_) {
            detach(mountPoint_);
            mounted_ = false;
        }
    }

    SshfsShare(const SshfsShare&) = delete;
    SshfsShare& operator=(const SshfsShare&) = delete;
    ~SshfsShare()
    {
        unmount();
        stopServer();
    }

    // The folder as the server has it: a write here is one the client's kernel never sees.
    QString exported() const { return exported_; }
    QString mountPoint() const { return mountPoint_; }
    quint16 port() const { return port_; }
    pid_t serverPid() const { return serverPid_; }

    // The server goes away, its sessions with it, and the mount stays: every access through it
    // then fails (sshfs sees the connection end) or waits (sshfs's reconnect option).
    void stopServer()
    {
        if (serverPid_ > 0) {
            const std::vector<pid_t> sessions = descendants(serverPid_);
            ::kill(serverPid_, SIGKILL);
            for (const pid_t session : sessions) {
                ::kill(session, SIGKILL);
            }
            ::waitpid(serverPid_, nullptr, 0);
            serverPid_ = -1;
        }
    }
    // The server hangs, as one whose machine froze: the connection stays and nothing answers,
    // so every access through the mount waits for the client's own timeout (sshfs's
    // ServerAliveInterval), or for ever without one. stopServer() ends it.
    void freezeServer()
    {
        if (serverPid_ > 0) {
            ::kill(serverPid_, SIGSTOP);
            for (const pid_t session : descendants(serverPid_)) {
                ::kill(session, SIGSTOP);
            }
        }
    }

    // Only through start().
    struct Key {};
    SshfsShare(Key, const QString& folder)
        : exported_(folder + QStringLiteral("/exported")),
          mountPoint_(folder + QStringLiteral("/mnt"))
    {
    }

private:
    // sshd in the foreground (-D) is the child itself, so its process id is the server's.
    bool startServer(const QString& keys, const QString& hostKey, QString* failure)
    {
        port_ = freeLocalPort();
        const QString config = keys + QStringLiteral("/sshd_config");
        QFile file(config);
        if (port_ == 0 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *failure = QStringLiteral("no port or configuration for sshd");
            return false;
        }
        file.write(QStringLiteral("Port %1\n"
                                  "ListenAddress 127.0.0.1\n"
                                  "HostKey %2\n"
                                  "AuthorizedKeysFile %3/authorized_keys\n"
                                  "PidFile none\n"
                                  "PermitRootLogin prohibit-password\n"
                                  "PasswordAuthentication no\n"
                                  "KbdInteractiveAuthentication no\n"
                                  "UsePAM no\n"
                                  "StrictModes no\n"
                                  "Subsystem sftp internal-sftp\n")
                       .arg(port_)
                       .arg(hostKey, keys)
                       .toUtf8());
        file.close();
        const QByteArray sshd = QFile::encodeName(QStandardPaths::findExecutable(
            QStringLiteral("sshd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}));
        const QByteArray configPath = QFile::encodeName(config);
        // Its log goes beside its configuration, not into the test's output.
        const QByteArray log = QFile::encodeName(keys + QStringLiteral("/sshd.log"));
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int logFd = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (logFd >= 0) {
                ::dup2(logFd, STDERR_FILENO);
            }
            ::execl(sshd.constData(), sshd.constData(), "-D", "-e", "-f", configPath.constData(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid < 0) {
            *failure = QStringLiteral("cannot start sshd");
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            if (listening(port_)) {
                serverPid_ = pid;
                return true;
            }
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                break;
            }
            QThread::msleep(20);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        *failure = QStringLiteral("sshd did not start on port %1").arg(port_);
        return false;
    }

    QString exported_;
    QString mountPoint_;
    QString mountOptions_;
    quint16 port_ = 0;
    pid_t serverPid_ = -1;
    bool mounted_ = false;
};

// A local folder mounted through rclone (its "local" backend, writes cached), as a user mounts a
// cloud drive: a FUSE file system that gives a file a new number when it is renamed. The rclone
// process runs in the foreground as a child of the test's, stopped by its process id.
class RcloneMount {
public:
    // Serves folder/remote at folder/mnt. Null, with the reason in *failure, where it cannot.
    static std::unique_ptr<RcloneMount> start(const QString& folder, QString* failure)
    {
        const QString why = whyNot({"rclone", "fusermount3"});
        if (!why.isEmpty()) {
            *failure = why;
            return nullptr;
        }
        auto mount = std::make_unique<RcloneMount>(Key{}, folder);
        if (!QDir().mkpath(mount->remote_) || !QDir().mkpath(mount->mountPoint_)) {
            *failure = QStringLiteral("cannot make the mount's folders in ") + folder;
            return nullptr;
        }
        const QByteArray rclone =
            QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("rclone")));
        const QByteArray remote = QFile::encodeName(mount->remote_);
        const QByteArray point = QFile::encodeName(mount->mountPoint_);
        const QByteArray config = QFile::encodeName(folder + QStringLiteral("/rclone.conf"));
        const QByteArray cache = QFile::encodeName(folder + QStringLiteral("/cache"));
        const QByteArray log = QFile::encodeName(folder + QStringLiteral("/rclone.log"));
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int logFd = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (logFd >= 0) {
                ::dup2(logFd, STDOUT_FILENO);
                ::dup2(logFd, STDERR_FILENO);
            }
            ::execl(rclone.constData(), rclone.constData(), "mount", remote.constData(),
                    point.constData(), "--config", config.constData(), "--cache-dir",
                    cache.constData(), "--vfs-cache-mode", "writes", "--allow-other",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid < 0) {
            *failure = QStringLiteral("cannot start rclone");
            return nullptr;
        }
        mount->pid_ = pid;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            if (mount->mounted()) {
                return mount;
            }
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                mount->pid_ = -1;
                break;
            }
            QThread::msleep(20);
        }
        QFile logFile(QFile::decodeName(log));
        logFile.open(QIODevice::ReadOnly);
        *failure = QStringLiteral("rclone mount did not start: ") +
                   QString::fromLocal8Bit(logFile.readAll()).trimmed();
        return nullptr;
    }

    RcloneMount(const RcloneMount&) = delete;
    RcloneMount& operator=(const RcloneMount&) = delete;
    ~RcloneMount()
    {
        if (pid_ > 0) {
            detach(mountPoint_);
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The folder behind the mount.
    QString remote() const { return remote_; }
    QString mountPoint() const { return mountPoint_; }

    // Only through start().
    struct Key {};
    RcloneMount(Key, const QString& folder)
        : remote_(folder + QStringLiteral("/remote")), mountPoint_(folder + QStringLiteral("/mnt"))
    {
    }

private:
    bool mounted() const
    {
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        if (!table.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray point = ' ' + QFile::encodeName(mountPoint_) + ' ';
        return table.readAll().contains(point);
    }

    QString remote_;
    QString mountPoint_;
    pid_t pid_ = -1;
};

}  // namespace real_media
