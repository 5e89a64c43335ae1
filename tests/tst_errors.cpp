// Numbered errors, trap and retry, and the top-level report that ends the program.
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/errors/trap.h"
#include "runtime/forms/dispatch.h"
#include "runtime/forms/error_report.h"
#include "runtime/forms/message_box.h"

#include <QProcess>
#include <QTest>

#include <cerrno>
#include <cstdio>

using namespace runtime;

class ErrorsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void errnoValuesBecomeErrorNumbers_data();
    void errnoValuesBecomeErrorNumbers();
    void retryRunsTheFailedStepAndTheRest();
    void endStopsAtTheFailedStep();
    void errorsOfNestedHandlersReachTheOuterTrap();
    void anEscapedErrorIsReportedAndEndsTheProgram();
};

void ErrorsTest::errnoValuesBecomeErrorNumbers_data()
{
    QTest::addColumn<int>("errnoValue");
    QTest::addColumn<int>("number");
    QTest::newRow("ENOENT") << ENOENT << 53;
    QTest::newRow("EIO") << EIO << 57;
    QTest::newRow("EEXIST") << EEXIST << 58;
    QTest::newRow("ENOSPC") << ENOSPC << 61;
    QTest::newRow("EDQUOT") << EDQUOT << 61;
    QTest::newRow("ENOMEDIUM") << ENOMEDIUM << 68;
    QTest::newRow("EACCES") << EACCES << 70;
    QTest::newRow("EROFS") << EROFS << 70;
    QTest::newRow("EISDIR") << EISDIR << 75;
}

void ErrorsTest::errnoValuesBecomeErrorNumbers()
{
    QFETCH(int, errnoValue);
    QFETCH(int, number);
    const RuntimeError error = RuntimeError::fromErrno(errnoValue, u"C:\\a.txt"_qs, "openat");
    QCOMPARE(error.number(), number);
    QCOMPARE(error.description(), describeError(number) + u": C:\\a.txt"_qs);
    // The cause stays beside the number, which stands for several.
    QCOMPARE(error.errnoValue(), errnoValue);
    QCOMPARE(QString(error.call()), u"openat"_qs);
}

void ErrorsTest::retryRunsTheFailedStepAndTheRest()
{
    QStringList ran;
    int failuresLeft = 2;
    const Step steps[] = {
        [&] { ran << u"A"_qs; },
        [&] {
            ran << u"B"_qs;
            if (failuresLeft-- > 0) {
                throw RuntimeError(ErrorNumber::DeviceUnavailable);
            }
        },
        [&] { ran << u"C"_qs; },
    };
    int trapped = 0;
    const bool done = runTrapped(steps, [&](const RuntimeError& error) {
        ++trapped;
        return error.number() == 68 ? TrapAnswer::Retry : TrapAnswer::End;
    });
    QVERIFY(done);
    QCOMPARE(trapped, 2);
    QCOMPARE(ran, (QStringList{u"A"_qs, u"B"_qs, u"B"_qs, u"B"_qs, u"C"_qs}));
}

void ErrorsTest::endStopsAtTheFailedStep()
{
    QStringList ran;
    const Step steps[] = {
        [&] {
            ran << u"A"_qs;
            throw RuntimeError(ErrorNumber::PathNotFound);
        },
        [&] { ran << u"B"_qs; },
    };
    QVERIFY(!runTrapped(steps, [](const RuntimeError&) { return TrapAnswer::End; }));
    QCOMPARE(ran, QStringList{u"A"_qs});
}

void ErrorsTest::errorsOfNestedHandlersReachTheOuterTrap()
{
    // A handler that raises an event runs that event's handler inside it; the inner one's
    // error belongs to the outer handler's trap, not to the top-level report.
    int caught = 0;
    dispatch([&] {
        try {
            dispatch([] { throw RuntimeError(ErrorNumber::DeviceUnavailable); });
        } catch (const RuntimeError& error) {
            caught = error.number();
        }
    });
    QCOMPARE(caught, 68);
}

void ErrorsTest::anEscapedErrorIsReportedAndEndsTheProgram()
{
    if (qEnvironmentVariableIsSet("VELMORA_REPORT_CHILD")) {
        setMessageBoxResponder([](const MessageBoxRequest& request) {
            std::printf("%d|%s|%s\n", request.style, request.title.toUtf8().constData(),
                        request.text.toUtf8().constData());
            return MessageBoxResult::IdOk;
        });
        dispatch([] { throw RuntimeError::fromErrno(ENOENT, u"C:\\gone.txt"_qs, "openat"); });
        QFAIL("the program went on after the report");
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"VELMORA_REPORT_CHILD"_qs, u"1"_qs);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {u"anEscapedErrorIsReportedAndEndsTheProgram"_qs});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY(child.exitCode() != 0);
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    QVERIFY2(output.contains(u"16|Velmora|Ошибка 53: Файл не найден: C:\\gone.txt"_qs),
             qPrintable(output));
    QVERIFY2(!output.contains(u"PASS   : ErrorsTest::anEscaped"_qs), qPrintable(output));
    // The log names the failed call and its errno, which the box leaves out.
    const QString log = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(log.contains(u"53: Файл не найден: C:\\gone.txt (openat: ENOENT)"_qs),
             qPrintable(log));
}

QTEST_GUILESS_MAIN(ErrorsTest)
#include "tst_errors.moc"
