// Permission bits do not stop root, and CI runs as root. A test that needs a folder root could
// still read runs itself again in a child process that has dropped to the user "nobody".
#pragma once

#include <QProcess>
#include <QTest>

#include <grp.h>
#include <unistd.h>

namespace unprivileged {

constexpr uid_t kNobody = 65534;
inline const char* const kChildVariable = "VELMORA_UNPRIVILEGED_CHILD";

enum class Outcome { GoOn, ChildPassed, ChildFailed };

// Call first in the test function. GoOn: permission bits apply to this process, carry on.
// Otherwise a child ran the test and the caller returns.
inline Outcome runWithoutPrivileges(QByteArray* childOutput)
{
    if (geteuid() != 0) {
        return Outcome::GoOn;
    }
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        const gid_t groups[] = {kNobody};
        if (setgroups(1, groups) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            qFatal("cannot drop to the user nobody");
        }
        return Outcome::GoOn;
    }
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag(); tag != nullptr && *tag != 0) {
        function += u':' + QString::fromUtf8(tag);
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {function});
    const bool finished = child.waitForFinished(120000);
    *childOutput = child.readAll();
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
               ? Outcome::ChildPassed
               : Outcome::ChildFailed;
}

}  // namespace unprivileged

// Runs the rest of the test function where permission bits apply: here, or in a child.
#define RUN_WITHOUT_PRIVILEGES()                                                          \
    do {                                                                                  \
        QByteArray childOutput;                                                           \
        const auto outcome = unprivileged::runWithoutPrivileges(&childOutput);            \
        QVERIFY2(outcome != unprivileged::Outcome::ChildFailed, childOutput.constData()); \
        if (outcome == unprivileged::Outcome::ChildPassed) {                              \
            return;                                                                       \
        }                                                                                 \
    } while (false)
