// Tests of the About window: its frame, its captions, its animation, and the program's icons.
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QPixmap>
#include <QTest>

#include "about_window/frm_avtor.h"

class TestAboutWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void frame();
    void ownsNoIconOfTheApplication();
    void captions_data();
    void captions();
    void animation();
    void icons_data();
    void icons();
};

static QColor buttonTextColor()
{
    return QApplication::palette().color(QPalette::ButtonText);
}

void TestAboutWindow::frame()
{
    FrmAvtor window;
    QVERIFY(window.isWindow());
    QCOMPARE(window.windowTitle(), QStringLiteral("Об Авторе"));
    QCOMPARE(window.size(), QSize(151, 203));
    QCOMPARE(window.pos(), QPoint(335, 197));
    QCOMPARE(window.minimumSize(), window.size());
    QCOMPARE(window.maximumSize(), window.size());

    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    QVERIFY(window.autoFillBackground());
    QCOMPARE(window.palette().color(QPalette::Window), buttonTextColor());
}

void TestAboutWindow::ownsNoIconOfTheApplication()
{
    // A window without an icon of its own shows the application's, which is what must not happen.
    qApp->setWindowIcon(QIcon(QStringLiteral(":/velmora.png")));
    FrmAvtor window;
    const QImage icon = window.windowIcon().pixmap(16, 16).toImage();
    qApp->setWindowIcon(QIcon());
    QVERIFY(!icon.isNull());
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            QCOMPARE(qAlpha(icon.pixel(x, y)), 0);
        }
    }
}

void TestAboutWindow::captions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QPoint>("place");

    QTest::newRow("author") << QStringLiteral("lblAvtro") << QStringLiteral("Автор: ")
                            << QPoint(8, 112);
    QTest::newRow("city") << QStringLiteral("lblCity") << QStringLiteral("Г.") << QPoint(8, 136);
    QTest::newRow("site") << QStringLiteral("lblWWW") << QStringLiteral("Сайт: ") << QPoint(8, 160);
    QTest::newRow("mail") << QStringLiteral("lblMail") << QStringLiteral("E-Mail:")
                          << QPoint(8, 184);
}

void TestAboutWindow::captions()
{
    QFETCH(QString, name);
    QFETCH(QString, prefix);
    QFETCH(QPoint, place);

    FrmAvtor window;
    const auto* label = window.findChild<QLabel*>(name);
    QVERIFY(label);

    QVERIFY2(label->text().startsWith(prefix), qPrintable(label->text()));
    QVERIFY(label->text().size() > prefix.size());
    QCOMPARE(label->alignment(), Qt::AlignCenter);

    QVERIFY(label->autoFillBackground());
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    QCOMPARE(label->palette().color(QPalette::Window), buttonTextColor());

    // The label takes the size of its text from where it is placed, and all of it must show.
    QCOMPARE(label->pos(), place);
    QCOMPARE(label->size(), label->sizeHint());
    QVERIFY2(window.rect().contains(label->geometry()),
             qPrintable(QStringLiteral("%1 x %2").arg(label->width()).arg(label->height())));
}

void TestAboutWindow::animation()
{
    FrmAvtor window;
    const auto* picture = window.findChild<QLabel*>(QStringLiteral("imgTron"));
    QVERIFY(picture);
    QCOMPARE(picture->geometry(), QRect(24, 8, 100, 100));
    QVERIFY(!picture->hasScaledContents());

    QMovie* movie = picture->movie();
    QVERIFY(movie);
    QVERIFY(movie->isValid());
    QCOMPARE(movie->state(), QMovie::Running);
    QCOMPARE(movie->frameCount(), 4);
    // QMovie reports a movie that repeats forever with -1.
    QCOMPARE(movie->loopCount(), -1);

    // Frames are read in order: the GIF reader cannot seek backwards except to the start.
    for (int frame = 0; frame < 4; ++frame) {
        QVERIFY(movie->jumpToFrame(frame));
        QCOMPARE(movie->currentFrameNumber(), frame);
        QCOMPARE(movie->currentImage().size(), QSize(100, 100));
        // Each frame lasts 200 ms; QMovie takes off the time it spent reading the frame.
        const int delay = movie->nextFrameDelay();
        QVERIFY2(delay > 150 && delay <= 200, qPrintable(QString::number(delay)));
    }
}

void TestAboutWindow::icons_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("side");

    QTest::newRow("title bar") << QStringLiteral(":/velmora-16.png") << 16;
    QTest::newRow("window") << QStringLiteral(":/velmora.png") << 32;
    QTest::newRow("large") << QStringLiteral(":/velmora-128.png") << 128;
}

void TestAboutWindow::icons()
{
    QFETCH(QString, path);
    QFETCH(int, side);

    const QImage icon(path);
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.size(), QSize(side, side));
    // colorCount() is the size of the palette, and 0 for an image without one.
    QVERIFY(icon.colorCount() > 0);
    QVERIFY(icon.colorCount() <= 16);
    QVERIFY(icon.hasAlphaChannel());
    // Nothing is cut off at the edge: the outermost pixels are all clear.
    for (int i = 0; i < side; ++i) {
        for (const QPoint edge :
             {QPoint(i, 0), QPoint(i, side - 1), QPoint(0, i), QPoint(side - 1, i)}) {
            QCOMPARE(qAlpha(icon.pixel(edge)), 0);
        }
    }
}

QTEST_MAIN(TestAboutWindow)
#include "tst_about_window.moc"
