// A long Sort through the real window: the progress window, Cancel, closing the window, and
// that nothing else of the window runs meanwhile, the run held part-way by the copy's seam.
#include "copy_hold.h"
#include "form_fixture.h"

#include "runtime/files/copy/data_copy.h"
#include "runtime/forms/mouse_pointer.h"
#include "runtime/forms/progress_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

using runtime::ProgressWindow;

namespace {

constexpr qint64 kMiB = 1 << 20;

ProgressWindow* progressWindow(FormFixture& fixture)
{
    return fixture.form().findChild<ProgressWindow*>();
}

bool progressWindowShown(FormFixture& fixture)
{
    ProgressWindow* window = progressWindow(fixture);
    return window != nullptr && window->isVisible();
}

QByteArray bytes(qint64 size, char fill)
{
    return QByteArray(size, fill);
}

using Files = QList<std::pair<QString, QByteArray>>;

// The files in the source folder (C:\Src unless told), an empty C:\Out, both opened, the
// files selected.
void prepare(FormFixture& fixture, const Files& files, const QString& source = u"c/Src"_qs,
             const QString& windowsSource = u"C:\\Src"_qs)
{
    fixture.makeFolder(source);
    fixture.makeFolder(u"c/Out"_qs);
    for (const auto& [name, contents] : files) {
        fixture.writeFile(source + u'/' + name, contents);
    }
    fixture.openSource(windowsSource);
    fixture.openTarget(u"C:\\Out"_qs);
    fixture.select(fixture.listedNames());
}

// The entries of a folder, hidden ones included: a leftover copy would be one of them.
QStringList entries(const FormFixture& fixture, const QString& relative)
{
    QStringList names =
        QDir(fixture.hostPath(relative))
            .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Counts the progress windows shown while it lives.
class ShowCounter : public QObject {
public:
    ShowCounter() { qApp->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<ProgressWindow*>(watched) != nullptr) {
            ++count;
        }
        return false;
    }
};

}  // namespace

class SortProgressTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void progressWindowShowsTheFileAndTheCounts();
    void takeBackSaysItTakesBack();
    void stoppingLeavesWhatAFailureWould_data();
    void stoppingLeavesWhatAFailureWould();
    void inputDuringTheSortIsDropped();
    void failureBoxComesAfterTheWindowClosed();
    void quickSortShowsNoWindow();
};

void SortProgressTest::cleanup()
{
    runtime::testing::setCopyPieceHook({});
}

void SortProgressTest::progressWindowShowsTheFileAndTheCounts()
{
    FormFixture fixture;
    prepare(fixture, {{u"1 первый.bin"_qs, bytes(2 * kMiB, '1')},
                      {u"2 второй.bin"_qs, bytes(20 * kMiB, '2')},
                      {u"3 третий.bin"_qs, bytes(2 * kMiB, '3')}});
    CopyHold hold(u"2 второй.bin"_qs, runtime::kCopyPieceBytes);

    sortHeld(fixture, hold, [&] {
        QTRY_VERIFY(progressWindowShown(fixture));
        ProgressWindow* window = progressWindow(fixture);
        QCOMPARE(window->windowTitle(), u"Velmora"_qs);
        QCOMPARE(window->windowModality(), Qt::WindowModal);
        QCOMPARE(window->parentWidget(), &fixture.form());
        QTRY_COMPARE(window->lblCount->text(), u"Файл 2 из 3"_qs);
        QCOMPARE(window->lblFile->text(), u"Сортирую: 2 второй.bin"_qs);
        // 2 MiB done and 16 MiB of the second, of 24 MiB.
        QVERIFY2(window->lblBytes->text().startsWith(u"18,0 МБ из 24,0 МБ"_qs),
                 qPrintable(window->lblBytes->text()));
        QCOMPARE(window->barSort->value(), 750);
        QCOMPARE(window->cmdCancel->text(), u"Отмена"_qs);
        QVERIFY(runtime::pointer() == runtime::PointerShape::Hourglass);
    });

    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(!progressWindowShown(fixture));
    QVERIFY(fixture.boxes.empty());
    QCOMPARE(fixture.readFile(u"c/Out/2 второй.bin"_qs), bytes(20 * kMiB, '2'));
    QCOMPARE(fixture.readFile(u"c/Out/3 третий.bin"_qs), bytes(2 * kMiB, '3'));
}

// Ctrl+Z of a move across file systems copies each file back, and its window says so.
void SortProgressTest::takeBackSaysItTakesBack()
{
    FormFixture fixture;
    const QString source = fixture.addMemoryDrive();
    prepare(fixture, {{u"a.bin"_qs, bytes(kMiB, 'a')}, {u"b.bin"_qs, bytes(20 * kMiB, 'b')}},
            source, u"D:\\"_qs);
    fixture.form().ChkMsgKill->setChecked(true);
    fixture.form().cmd1->click();
    QVERIFY(!fixture.exists(source + u"/b.bin"_qs));
    CopyHold hold(u"b.bin"_qs, runtime::kCopyPieceBytes);

    runHeld(
        hold,
        [&] {
            QTRY_VERIFY(progressWindowShown(fixture));
            ProgressWindow* window = progressWindow(fixture);
            QCOMPARE(window->lblFile->text(), u"Возвращаю: C:\\Out\\b.bin"_qs);
            QCOMPARE(window->lblCount->text(), u"Файл 1 из 2"_qs);
        },
        [&] { fixture.form().mnuEditUndo->trigger(); });

    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(fixture.boxes.empty());
    QCOMPARE(fixture.readFile(source + u"/b.bin"_qs), bytes(20 * kMiB, 'b'));
    QCOMPARE(entries(fixture, u"c/Out"_qs), QStringList());
}

void SortProgressTest::stoppingLeavesWhatAFailureWould_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("move");
    for (const bool move : {false, true}) {
        const char* box = move ? ", move across file systems" : ", copy";
        QTest::addRow("Cancel%s", box) << u"cancel"_qs << move;
        QTest::addRow("Esc%s", box) << u"escape"_qs << move;
        QTest::addRow("closing Form1%s", box) << u"close"_qs << move;
    }
}

// Three files; the second is held part-way and has an older version at the target. Stopping
// then leaves the first sorted, the second's target as it was and no copy of it anywhere, and
// the third untouched. A move deletes the first source only at the end, after the flush.
void SortProgressTest::stoppingLeavesWhatAFailureWould()
{
    QFETCH(QString, how);
    QFETCH(bool, move);
    FormFixture fixture;
    const QString source = move ? fixture.addMemoryDrive() : u"c/Src"_qs;
    fixture.makeFolder(u"c/Out"_qs);
    fixture.writeFile(u"c/Out/b.bin"_qs, "the older b");
    prepare(fixture,
            {{u"a.bin"_qs, bytes(kMiB, 'a')},
             {u"b.bin"_qs, bytes(20 * kMiB, 'b')},
             {u"c.bin"_qs, bytes(kMiB, 'c')}},
            source, move ? u"D:\\"_qs : u"C:\\Src"_qs);
    fixture.form().ChkMsgKill->setChecked(move);
    CopyHold hold(u"b.bin"_qs, runtime::kCopyPieceBytes);

    sortHeld(fixture, hold, [&] {
        QTRY_VERIFY(progressWindowShown(fixture));
        // The first move's copy is whole, and its source waits for the flush at the end.
        QCOMPARE(fixture.readFile(u"c/Out/a.bin"_qs), bytes(kMiB, 'a'));
        QVERIFY(fixture.exists(source + u"/a.bin"_qs));
        ProgressWindow* window = progressWindow(fixture);
        if (how == u"cancel") {
            QTest::mouseClick(window->cmdCancel, Qt::LeftButton);
        } else if (how == u"escape") {
            QTest::keyClick(window, Qt::Key_Escape);
        } else {
            fixture.form().close();
        }
    });

    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(fixture.boxes.empty());
    QVERIFY(!progressWindowShown(fixture));
    QCOMPARE(fixture.readFile(u"c/Out/a.bin"_qs), bytes(kMiB, 'a'));
    QCOMPARE(fixture.exists(source + u"/a.bin"_qs), !move);
    QCOMPARE(fixture.readFile(u"c/Out/b.bin"_qs), QByteArray("the older b"));
    QCOMPARE(fixture.readFile(source + u"/b.bin"_qs), bytes(20 * kMiB, 'b'));
    QCOMPARE(fixture.readFile(source + u"/c.bin"_qs), bytes(kMiB, 'c'));
    QCOMPARE(entries(fixture, u"c/Out"_qs), (QStringList{u"a.bin"_qs, u"b.bin"_qs}));
    QVERIFY(runtime::pointer() == runtime::PointerShape::Arrow);
}

// A click on Delete, a click on the box and a tick while the sort is held change nothing, then
// or afterwards: they are dropped, not kept for later.
void SortProgressTest::inputDuringTheSortIsDropped()
{
    FormFixture fixture;
    Form1& form = fixture.form();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    prepare(fixture, {{u"a.txt"_qs, "a"}, {u"b.txt"_qs, "b"}});
    form.setWindowTitle(u"before the sort"_qs);
    CopyHold hold(u"b.txt"_qs, 0);

    sortHeld(fixture, hold, [&] {
        QTest::mouseClick(form.cmdKillFile, Qt::LeftButton);
        QTest::mouseClick(form.ChkMsgKill, Qt::LeftButton);
        QTest::keyClick(form.File1, Qt::Key_Space);
        QVERIFY(QMetaObject::invokeMethod(form.Timer1, "timeout", Qt::DirectConnection));
        QCOMPARE(form.windowTitle(), u"before the sort"_qs);
    });

    QVERIFY(!QTest::currentTestFailed());
    QTest::qWait(50);  // whatever had been kept for later would run now
    QVERIFY(fixture.boxes.empty());
    QCOMPARE(form.windowTitle(), u"before the sort"_qs);
    QVERIFY(!form.ChkMsgKill->isChecked());
    QCOMPARE(fixture.readFile(u"c/Src/a.txt"_qs), QByteArray("a"));
    QCOMPARE(fixture.readFile(u"c/Src/b.txt"_qs), QByteArray("b"));
    QCOMPARE(fixture.readFile(u"c/Out/b.txt"_qs), QByteArray("b"));
    QVERIFY(form.File1->isSelected(0) && form.File1->isSelected(1));
    // The next tick after the sort writes the title again.
    QTRY_COMPARE(form.windowTitle(), u"В этой папке: 2 файлов"_qs);
}

void SortProgressTest::failureBoxComesAfterTheWindowClosed()
{
    FormFixture fixture;
    prepare(fixture, {{u"a.txt"_qs, "a"}, {u"b.txt"_qs, "b"}, {u"c.txt"_qs, "c"}});
    bool windowShownAtBox = true;
    fixture.answer = [&](const runtime::MessageBoxRequest&) {
        windowShownAtBox = progressWindowShown(fixture);
        return runtime::MessageBoxResult::IdOk;
    };
    CopyHold hold(u"b.txt"_qs, 0);

    // The third file's name is taken by a folder in the target.
    fixture.makeFolder(u"c/Out/c.txt"_qs);

    sortHeld(fixture, hold, [&] { QTRY_VERIFY(progressWindowShown(fixture)); });

    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(fixture.boxes.size(), std::size_t(1));
    QCOMPARE(fixture.boxes[0].text, u"Ошибка при сортировке!"_qs);
    QVERIFY(!windowShownAtBox);
    QCOMPARE(fixture.readFile(u"c/Out/b.txt"_qs), QByteArray("b"));
    QVERIFY(QFileInfo(fixture.hostPath(u"c/Out/c.txt"_qs)).isDir());
}

void SortProgressTest::quickSortShowsNoWindow()
{
    FormFixture fixture;
    prepare(fixture, {{u"a.txt"_qs, "a"}});
    ShowCounter shown;
    fixture.form().cmd1->click();
    QCOMPARE(shown.count, 0);
    QCOMPARE(fixture.readFile(u"c/Out/a.txt"_qs), QByteArray("a"));
}

QTEST_MAIN(SortProgressTest)
#include "tst_sort_progress.moc"
