// Permission bits do not stop root, and CI runs as root. A test that needs a folder root could
// still read runs itself again in a child process that has dropped to the user "nobody".
#pragma once

#include "child_test.h"

#include <QDir>
#include <QFile>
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
        // A data home (and so a home trash) of its own, as every user has: root's is closed.
        if (const QByteArray dataHome = qgetenv("XDG_DATA_HOME"); !dataHome.isEmpty()) {
            const QByteArray own = dataHome + "/nobody";
            if (!QDir().mkpath(QFile::decodeName(own)) ||
                chown(own.constData(), kNobody, kNobody) != 0) {
                qFatal("cannot make a data home for the user nobody");
            }
            qputenv("XDG_DATA_HOME", own);
        }
        const gid_t groups[] = {kNobody};
        if (setgroups(1, groups) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            qFatal("cannot drop to the user nobody");
        }
        return Outcome::GoOn;
    }
    const ChildTest child = rerunInChild(kChildVariable);
    *childOutput = child.output;
    return child.passed ? Outcome::ChildPassed : Outcome::ChildFailed;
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
