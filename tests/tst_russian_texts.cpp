// Qt's own texts in Russian: the buttons of a real message box and the pattern box's context
// menu, with the translation installed as the program installs it at start; and our own
// counted texts, the word after the number in its right form.
#include "form_fixture.h"
#include "runtime/forms/message_box.h"
#include "runtime/forms/qt_translation.h"
#include "runtime/forms/russian_plural.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <memory>

using namespace runtime;

namespace {

// Longest time a box may stay open before it is rejected; the reader polls every 10 ms, so a
// working run ends far sooner.
constexpr int kPatienceMs = 5000;

// A button's or an action's text as the user reads it: no mnemonic marks, no shortcut.
QString shownText(QString text)
{
    // The text is cut at the first tab, where Qt appends a menu shortcut, and then loses every
    // ampersand: "&Вырезать\tCtrl+X" becomes "Вырезать".
    return text.section(u'\t', 0, 0).remove(u'&');
}

// Returns null while no message box is visible, so a caller on a timer can simply try again at its
// next tick.
QMessageBox* openMessageBox()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

}  // namespace

class RussianTextsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void messageBoxButtons_data();
    void messageBoxButtons();
    void patternBoxContextMenu();
    void wordAfterANumber_data();
    void wordAfterANumber();
};

void RussianTextsTest::initTestCase()
{
    // Installed once for all the tests; a failure here makes Qt Test skip the rest.
    QVERIFY(installQtTranslation());
}

void RussianTextsTest::messageBoxButtons_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("retry, cancel")
        << MessageBoxStyle::RetryCancel << QStringList{u"Повторить"_qs, u"Отмена"_qs};
    QTest::newRow("abort, retry, ignore")
        << MessageBoxStyle::AbortRetryIgnore
        << QStringList{u"Прервать"_qs, u"Повторить"_qs, u"Пропустить"_qs};
    QTest::newRow("yes, no, cancel")
        << MessageBoxStyle::YesNoCancel << QStringList{u"Да"_qs, u"Нет"_qs, u"Отмена"_qs};
    QTest::newRow("ok, cancel") << MessageBoxStyle::OkCancel << QStringList{u"OK"_qs, u"Отмена"_qs};
}

// The box is the one a person sees: no responder answers it, a timer reads and closes it.
void RussianTextsTest::messageBoxButtons()
{
    QFETCH(int, style);
    QFETCH(QStringList, texts);
    setMessageBoxResponder({});
    QStringList shown;
    QTimer reader;
    reader.setInterval(10);
    connect(&reader, &QTimer::timeout, this, [&] {
        QMessageBox* box = openMessageBox();
        if (box == nullptr) {
            return;
        }
        // Stopped before reading, so that no later tick can append the same texts a second time.
        reader.stop();
        const QList<QAbstractButton*> buttons = box->buttons();
        for (QAbstractButton* button : buttons) {
            shown << shownText(button->text());
        }
        buttons.last()->click();
    });
    // Ends a box still open after the limit, since the blocking call below would otherwise hang
    // the test.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, this, [&] {
        if (QMessageBox* box = openMessageBox()) {
            box->reject();
        }
    });
    // Both timers must run before the call, which returns only once the box is closed; their
    // timeouts arrive through the box's own event loop.
    reader.start();
    giveUp.start(kPatienceMs);
    messageBox(u"Вставьте дискетку!"_qs, style | MessageBoxStyle::Exclamation);
    // Button order depends on the platform's style, so both lists are sorted and only the texts
    // themselves count.
    shown.sort();
    texts.sort();
    QCOMPARE(shown, texts);
}

void RussianTextsTest::patternBoxContextMenu()
{
    FormFixture fixture;
    auto* patternBox = fixture.form().findChild<QComboBox*>(u"cmb1"_qs);
    QVERIFY(patternBox != nullptr);
    // A combo box has a line edit only while it is editable; the next step dereferences it.
    QVERIFY(patternBox->lineEdit() != nullptr);
    // The caller owns this menu, though the line edit is its parent. Declared after the fixture,
    // it is destroyed first, which avoids a double deletion.
    const std::unique_ptr<QMenu> menu(patternBox->lineEdit()->createStandardContextMenu());
    QStringList shown;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            shown << shownText(action->text());
        }
    }
    // Unlike the buttons, the actions are compared in menu order, disabled ones included.
    QCOMPARE(shown,
             (QStringList{u"Отменить действие"_qs, u"Повторить действие"_qs, u"Вырезать"_qs,
                          u"Копировать"_qs, u"Вставить"_qs, u"Удалить"_qs, u"Выделить всё"_qs}));
}

void RussianTextsTest::wordAfterANumber_data()
{
    // Each row's value must have exactly the column's type, hence the qint64 casts below.
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("deleted");
    QTest::newRow("1") << qint64(1) << u"Удалён 1 файл"_qs;
    QTest::newRow("2") << qint64(2) << u"Удалено 2 файла"_qs;
    QTest::newRow("5") << qint64(5) << u"Удалено 5 файлов"_qs;
    QTest::newRow("11") << qint64(11) << u"Удалено 11 файлов"_qs;
    QTest::newRow("12") << qint64(12) << u"Удалено 12 файлов"_qs;
    QTest::newRow("14") << qint64(14) << u"Удалено 14 файлов"_qs;
    QTest::newRow("21") << qint64(21) << u"Удалён 21 файл"_qs;
    QTest::newRow("22") << qint64(22) << u"Удалено 22 файла"_qs;
    QTest::newRow("25") << qint64(25) << u"Удалено 25 файлов"_qs;
    // The last two digits decide before the last one: 111 ends in 11 and takes the third form,
    // while 1001 ends in 01 and takes the first.
    QTest::newRow("111") << qint64(111) << u"Удалено 111 файлов"_qs;
    QTest::newRow("112") << qint64(112) << u"Удалено 112 файлов"_qs;
    QTest::newRow("222") << qint64(222) << u"Удалено 222 файла"_qs;
    QTest::newRow("0") << qint64(0) << u"Удалено 0 файлов"_qs;
    QTest::newRow("1001") << qint64(1001) << u"Удалён 1001 файл"_qs;
}

void RussianTextsTest::wordAfterANumber()
{
    QFETCH(qint64, count);
    QFETCH(QString, deleted);
    // Forms for 1, 2 and 5, in that order; the verb changes along with the noun, so each form is a
    // whole sentence. For 22 the second gives "Удалено 22 файла".
    const PluralText text{u"Удалён %1 файл", u"Удалено %1 файла", u"Удалено %1 файлов"};
    QCOMPARE(text.of(count), deleted);
}

QTEST_MAIN(RussianTextsTest)
#include "tst_russian_texts.moc"
