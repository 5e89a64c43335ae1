// A throwaway local account for tests that need a real other user: made with useradd under a
// name of its own, removed with userdel however the test ends. Root only.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>

class SecondUser {
public:
    // Null, with the reason in *failure, where no account can be made.
    static std::unique_ptr<SecondUser> make(QString* failure)
    {
        if (geteuid() != 0) {
            *failure = QStringLiteral("making a second user needs root");
            return nullptr;
        }
        static std::atomic<int> made = 0;
        const QString name = QStringLiteral("vlm%1u%2").arg(getpid()).arg(made++);
        // Tests running at once take turns at the password file: its lock is retried.
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QString output =
                run(QStringLiteral("useradd"),
                    {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                     QStringLiteral("--user-group"), QStringLiteral("--shell"),
                     QStringLiteral("/usr/sbin/nologin"), name});
            if (const passwd* entry = getpwnam(name.toLatin1().constData())) {
                return std::unique_ptr<SecondUser>(
                    new SecondUser(name, entry->pw_uid, entry->pw_gid));
            }
            *failure = QStringLiteral("useradd %1: %2").arg(name, output);
            QThread::msleep(100);
        }
        return nullptr;
    }

    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;
    ~SecondUser()
    {
        for (int attempt = 0; attempt < 20 && getpwnam(name_.toLatin1().constData()) != nullptr;
             ++attempt) {
            run(QStringLiteral("userdel"), {name_});
            if (getpwnam(name_.toLatin1().constData()) != nullptr) {
                QThread::msleep(100);
            }
        }
    }

    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    SecondUser(QString name, uid_t uid, gid_t gid) : name_(std::move(name)), uid_(uid), gid_(gid) {}

    static QString run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        process.waitForFinished(60000);
        return QString::fromLocal8Bit(process.readAll()).trimmed();
    }

    QString name_;
    uid_t uid_;
    gid_t gid_;
};

// Runs as the other user from fork() on, making only system calls, until killed by its id.
class Attacker {
public:
    template <typename Loop>
    Attacker(const SecondUser& as, Loop loop) : pid_(::fork())
    {
        if (pid_ == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(as.gid()) != 0 ||
                ::setuid(as.uid()) != 0) {
                ::_exit(1);
            }
            loop();
            ::_exit(0);
        }
    }
    Attacker(const Attacker&) = delete;
    Attacker& operator=(const Attacker&) = delete;
    ~Attacker()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_;
};
