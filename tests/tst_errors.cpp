// Numbered errors, trap and retry, and the top-level report that ends the program.
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/errors/trap.h"
#include "runtime/forms/dispatch.h"
#include "runtime/forms/error_report.h"
#include "runtime/forms/message_box.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstdio>

using namespace runtime;

// A slot whose name ends in _data supplies the rows for the slot it is named after, which then
// runs once for each row. The errors thrown here leave by one of three routes: into the handler
// given to runTrapped(), into a catch around a nested dispatch(), or out of the outermost
// dispatch() into the report.
class ErrorsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void errnoValuesBecomeErrorNumbers_data();
    void errnoValuesBecomeErrorNumbers();
    void retryRunsTheFailedStepAndTheRest();
    void endStopsAtTheFailedStep();
    void errorsOfNestedHandlersReachTheOuterTrap();
    void anEscapedErrorIsReportedAndEndsTheProgram();
    void aNameInTheReportIsPlainText_data();
    void aNameInTheReportIsPlainText();
};

// ENOSPC and EDQUOT share 61, and EACCES and EROFS share 70, so a number cannot be turned back
// into its errno.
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
            // The old value is compared, then lowered: B sees 2, 1 and 0, so it throws twice and
            // passes on its third run.
            if (failuresLeft-- > 0) {
                throw RuntimeError(ErrorNumber::DeviceUnavailable);
            }
        },
        [&] { ran << u"C"_qs; },
    };
    int trapped = 0;
    const bool done = runTrapped(steps, [&](const RuntimeError& error) {
        ++trapped;
        // Any other number is answered with End, so a wrong number makes runTrapped() return false
        // instead of retrying.
        return error.number() == 68 ? TrapAnswer::Retry : TrapAnswer::End;
    });
    QVERIFY(done);
    QCOMPARE(trapped, 2);
    // A appears once and B three times, because Retry resumes at the step that failed and not at
    // the first one.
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
    // A notes itself before it throws, so the list shows that it started and that the step after
    // it did not.
    QCOMPARE(ran, QStringList{u"A"_qs});
}

void ErrorsTest::errorsOfNestedHandlersReachTheOuterTrap()
{
    // A handler that raises an event runs that event's handler inside it; the inner one's
    // error belongs to the outer handler's trap, not to the top-level report.
    int caught = 0;
    dispatch([&] {
        try {
            // The outer dispatch() is still running here, so the inner one has to let the
            // exception through to this catch instead of reporting it.
            dispatch([] { throw RuntimeError(ErrorNumber::DeviceUnavailable); });
        } catch (const RuntimeError& error) {
            caught = error.number();
        }
    });
    QCOMPARE(caught, 68);
}

void ErrorsTest::anEscapedErrorIsReportedAndEndsTheProgram()
{
    // The report ends the process, so the test starts its own program again with this variable
    // set. The child takes this branch; without it, each child would start another.
    if (qEnvironmentVariableIsSet("VELMORA_REPORT_CHILD")) {
        // The responder answers in place of a real box and prints what it was asked to show, so
        // that the parent can match style, title and text in one string.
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
    // The argument limits the child to this one test function.
    child.start(QCoreApplication::applicationFilePath(),
                {u"anEscapedErrorIsReportedAndEndsTheProgram"_qs});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY(child.exitCode() != 0);
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    QVERIFY2(output.contains(u"16|Velmora|Ошибка 53: Файл не найден: C:\\gone.txt"_qs),
             qPrintable(output));
    // The child's test log shares standard output with the responder. A PASS line would mean that
    // the slot ran to its end there.
    QVERIFY2(!output.contains(u"PASS   : ErrorsTest::anEscaped"_qs), qPrintable(output));
    // The log names the failed call and its errno, which the box leaves out.
    const QString log = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(log.contains(u"53: Файл не найден: C:\\gone.txt (openat: ENOENT)"_qs),
             qPrintable(log));
}

// The real box, offscreen: a file's name in it is never taken for markup, which could colour it,
// enlarge it, or make the box taller than the screen with its button out of reach.
void ErrorsTest::aNameInTheReportIsPlainText_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("heading") << u"<h1 style=\"color:red\">ВИРУС! Позвоните 8-800.jpg"_qs;
    QTest::newRow("huge picture") << u"<img width=3000 height=2000 src=x>.jpg"_qs;
}

void ErrorsTest::aNameInTheReportIsPlainText()
{
    QFETCH(QString, name);
    const QString path = u"C:\\Src\\"_qs + name;
    QString shownText;
    Qt::TextFormat shownFormat = Qt::AutoText;
    QSize shownSize;
    // Looked at, then closed, whatever it shows: the report waits for the box.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // With no box open, shownText stays empty and the check after the report fails.
        if (box == nullptr) {
            return;
        }
        for (const QLabel* label : box->findChildren<QLabel*>()) {
            // The path's folder tells the message label from the box's other labels. The match is
            // case-sensitive, so "src=x" in a row's name does not count.
            if (label->text().contains(u"Src"_qs)) {
                shownFormat = label->textFormat();
                shownText = label->text();
            }
        }
        shownSize = box->size();
        box->accept();
    });
    // The timer has to be set before this call, which returns only after the box is closed; the
    // timer fires in the box's own event loop.
    showErrorReport(RuntimeError(ErrorNumber::PermissionDenied, path));
    // The label must hold the name with its tags as typed, at the very end of the message.
    QVERIFY(shownText.endsWith(path));
    QCOMPARE(shownFormat, Qt::PlainText);
    const QSize screen = QApplication::primaryScreen()->availableSize();
    QVERIFY2(shownSize.height() < screen.height() && shownSize.width() < screen.width(),
             qPrintable(u"%1x%2"_qs.arg(shownSize.width()).arg(shownSize.height())));
}

// Message boxes need the widgets' application.
QTEST_MAIN(ErrorsTest)
#include "tst_errors.moc"
