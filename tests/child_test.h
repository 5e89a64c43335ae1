// Runs the current test function again, with its data row, in a child process: for a test
// that needs what this process lacks (no privileges, a mount namespace of its own).
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

struct ChildTest {
    bool started = false;
    bool finished = false;
    bool passed = false;
    QByteArray output;
};

// The child sees the environment variable set (to "1", or to the value given: a folder the two
// share, say), and is started through the wrapper command where one is given ("unshare -rm").
inline ChildTest rerunInChild(const char* variable, const QStringList& wrapper = {},
                              int timeoutMs = 300000, const QString& value = QStringLiteral("1"))
{
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag(); tag != nullptr && *tag != 0) {
        function += u':' + QString::fromUtf8(tag);
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable), value);
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList command = wrapper;
    command << QCoreApplication::applicationFilePath() << function;
    child.start(command.takeFirst(), command);
    ChildTest result;
    result.started = child.waitForStarted();
    result.finished = result.started && child.waitForFinished(timeoutMs);
    result.output = child.readAll();
    result.passed =
        result.finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    return result;
}
