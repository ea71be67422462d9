#include "screenfit.h"
#include "windowdriver.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

// The window on its screen: whole where the screen holds it, drawn smaller
// (never below its size at 96 dpi) where it does not, and scrolled, still
// usable, where even that does not fit. The suite runs at the scale the
// platform gives (QT_SCALE_FACTOR on Linux): at 1 the window is the layout
// exactly, at 1.5 and 2 on the offscreen platform's 800 x 800 screen it is
// drawn smaller, and on a screen of 560 x 400 (tests/screens/small-screen.json)
// it is cut.
class TestScreenFit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void zoom_data();
    void zoom();
    void clientSize_data();
    void clientSize();
    void placement_data();
    void placement();

    void windowLiesOnItsScreen();
    void wholeWindowInTheFirstView();
    void focusedControlIsScrolledIntoView();
    void exitClickedWhereItShows();
    void followsTheWindowToAnotherScreen();

private:
    static QRect visibleInWindow(QWidget *control, QWidget *window);
    static QString describe(const QRect &frame, const QRect &available);
};

void TestScreenFit::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestScreenFit::zoom_data()
{
    QTest::addColumn<QSize>("room");
    QTest::addColumn<qreal>("smallest");
    QTest::addColumn<qreal>("expected");
    // The layout is 599 x 595 at zoom 1.
    QTest::newRow("room to spare") << QSize(1366, 738) << 1.0 << 1.0;
    QTest::newRow("exactly the layout") << QSize(599, 595) << 0.5 << 1.0;
    QTest::newRow("125 % on 1366 x 768: height sets it") << QSize(1091, 520) << 0.8 << 0.873;
    QTest::newRow("narrow: width sets it") << QSize(450, 900) << 0.5 << 0.751;
    QTest::newRow("never below 96 dpi") << QSize(1366, 250) << 0.5 << 0.5;
    QTest::newRow("at 100 % nothing smaller") << QSize(1366, 500) << 1.0 << 1.0;
}

void TestScreenFit::zoom()
{
    QFETCH(QSize, room);
    QFETCH(qreal, smallest);
    QFETCH(qreal, expected);
    const qreal zoom = fittedZoom(QSize(599, 595), room, smallest);
    QCOMPARE(zoom, expected);
    if (zoom > smallest) // what it fits, it fits whole
        QVERIFY(qRound(599 * zoom) <= room.width() && qRound(595 * zoom) <= room.height());
}

void TestScreenFit::clientSize_data()
{
    QTest::addColumn<QSize>("room");
    QTest::addColumn<QSize>("expected");
    const QSize layout(599, 595);
    const int bar = 16;
    QTest::newRow("room to spare") << QSize(1366, 738) << layout;
    QTest::newRow("exactly the layout") << layout << layout;
    QTest::newRow("too short: a bar on the right") << QSize(910, 480) << QSize(599 + bar, 480);
    QTest::newRow("too narrow: a bar below") << QSize(500, 700) << QSize(500, 595 + bar);
    QTest::newRow("too narrow for the bar the height needs") << QSize(605, 500) << QSize(605, 500);
    QTest::newRow("the bar below makes it too short") << QSize(590, 600) << QSize(590, 600);
    QTest::newRow("both cut") << QSize(400, 300) << QSize(400, 300);
    QTest::newRow("no room at all") << QSize(0, 0) << QSize(1, 1);
}

void TestScreenFit::clientSize()
{
    QFETCH(QSize, room);
    QFETCH(QSize, expected);
    QCOMPARE(fittedClientSize(QSize(599, 595), room, 16), expected);
}

void TestScreenFit::placement_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("expected");
    // A free area of 1366 x 720 below a panel of 48 on a second screen at x 1920.
    QTest::newRow("inside stays") << QRect(2000, 100, 600, 620) << QRect(2000, 100, 600, 620);
    QTest::newRow("under the panel") << QRect(2000, 10, 600, 620) << QRect(2000, 48, 600, 620);
    QTest::newRow("past the bottom") << QRect(2000, 300, 600, 620) << QRect(2000, 148, 600, 620);
    QTest::newRow("on the first screen") << QRect(100, 100, 600, 620) << QRect(1920, 100, 600, 620);
    QTest::newRow("past the right edge") << QRect(3000, 100, 600, 620) << QRect(2686, 100, 600, 620);
    QTest::newRow("taller than the area") << QRect(2000, 300, 600, 900) << QRect(2000, 48, 600, 900);
    QTest::newRow("wider than the area") << QRect(2500, 100, 1500, 620) << QRect(1920, 100, 1500, 620);
}

void TestScreenFit::placement()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, expected);
    QCOMPARE(placedWithin(frame, QRect(1920, 48, 1366, 720)), expected);
}

QString TestScreenFit::describe(const QRect &frame, const QRect &available)
{
    return QStringLiteral("window %1,%2 %3x%4 on a free area %5,%6 %7x%8")
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height())
        .arg(available.x())
        .arg(available.y())
        .arg(available.width())
        .arg(available.height());
}

QRect TestScreenFit::visibleInWindow(QWidget *control, QWidget *window)
{
    const auto *area = window->findChild<QScrollArea *>();
    const QRect viewport(area->viewport()->mapTo(window, QPoint(0, 0)), area->viewport()->size());
    return QRect(control->mapTo(window, QPoint(0, 0)), control->size()).intersected(viewport);
}

void TestScreenFit::windowLiesOnItsScreen()
{
    LoopbackConsole c;
    QVERIFY(c.isReady());
    const QRect available = c.window.screen()->availableGeometry();
    QVERIFY2(available.contains(c.window.frameGeometry()), qPrintable(describe(c.window.frameGeometry(), available)));
    QCOMPARE(c.window.minimumSize(), c.window.maximumSize()); // the operator does not resize it
}

void TestScreenFit::wholeWindowInTheFirstView()
{
    LoopbackConsole c;
    QVERIFY(c.isReady());
    auto *content = c.ui.control<QWidget>("controls");
    const auto *area = c.window.findChild<QScrollArea *>();
    const QRect available = c.window.screen()->availableGeometry();
    const qreal scale = c.window.devicePixelRatioF();
    // Never smaller than the layout at 96 dpi: its pixels on the screen.
    QVERIFY2(content->width() * scale >= 598 && content->height() * scale >= 594,
             qPrintable(QStringLiteral("%1x%2 at %3").arg(content->width()).arg(content->height()).arg(scale)));
    if (available.width() < 599 / scale || available.height() < 595 / scale) {
        // Even that is cut: the window takes the free area, scroll bars reach
        // the rest, and the first view is the layout's top left, the address
        // boxes and LOAD IP with it.
        QVERIFY(c.window.width() < content->width() + 40 && c.window.height() < content->height());
        QVERIFY(area->verticalScrollBar()->isVisible());
        QVERIFY(area->verticalScrollBar()->maximum() > 0);
        QCOMPARE(area->verticalScrollBar()->value(), 0);
        QCOMPARE(area->horizontalScrollBar()->value(), 0);
        QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), u"Command1");
        for (const char *name : {"Label2", "Text1", "Label1", "Text2"}) {
            auto *control = c.ui.control<QWidget>(name);
            QCOMPARE(visibleInWindow(control, &c.window).size(), control->size());
        }
        return;
    }
    // Whole, with nothing around it and no scroll bar: at 100 % the layout to
    // the pixel, at a larger scale drawn as large as the free area allows.
    QVERIFY2(available.contains(c.window.frameGeometry()), qPrintable(describe(c.window.frameGeometry(), available)));
    QCOMPARE(c.window.size(), content->size());
    QVERIFY(!area->verticalScrollBar()->isVisible());
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    QCOMPARE(content->mapTo(&c.window, QPoint(0, 0)), QPoint(0, 0));
    QCOMPARE(c.window.grab().toImage(), content->grab().toImage());
    if (available.width() >= 599 && available.height() >= 595)
        QCOMPARE(content->size(), QSize(599, 595));
    else
        QVERIFY(content->width() <= available.width() && content->height() <= available.height());
    for (const char *name : {"Label2", "Text1", "load_IP", "cmd_TX1", "Command1", "List1"}) {
        auto *control = c.ui.control<QWidget>(name);
        QCOMPARE(visibleInWindow(control, &c.window).size(), control->size());
        QVERIFY(content->rect().contains(QRect(control->pos(), control->size())));
    }
    // The fonts are drawn smaller with the layout, so that the captions still fit.
    auto *caption = c.ui.control<QLabel>("Label2");
    QVERIFY(caption->fontMetrics().horizontalAdvance(caption->text()) <= caption->width());
}

void TestScreenFit::focusedControlIsScrolledIntoView()
{
    LoopbackConsole c;
    QVERIFY(c.isReady());
    c.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&c.window));
    // From the first Tab on, the view follows the focus.
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        visited.append(focus->objectName());
        // All of a control that the view can hold is in view; of a larger one (the list), a view's worth.
        const QRect shown = visibleInWindow(focus, &c.window);
        const auto *area = c.window.findChild<QScrollArea *>();
        const QSize room = area->viewport()->size();
        QVERIFY2(shown.width() == qMin(focus->width(), room.width())
                     && shown.height() == qMin(focus->height(), room.height()),
                 qPrintable(QStringLiteral("%1: %2x%3 of it shown in a view of %4x%5")
                                .arg(focus->objectName())
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(room.width())
                                .arg(room.height())));
    }
    QCOMPARE(
        visited,
        (QStringList{"Command1", "cmd_TX1", "Text1", "txt3", "load_IP", "Text2", "List1", "Picture1", "Command1"}));
}

void TestScreenFit::exitClickedWhereItShows()
{
    LoopbackConsole c;
    QVERIFY(c.isReady());
    auto *exit = c.ui.control<QPushButton>("Command1");
    if (visibleInWindow(exit, &c.window).size() != exit->size()) {
        // Cut: the view opened at the top left; back to EXIT with the keys,
        // and the view follows.
        QTest::keyClick(exit, Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), exit);
    }
    const QRect shown = visibleInWindow(exit, &c.window);
    QCOMPARE(shown.size(), exit->size());
    QTest::mouseClick(c.window.childAt(shown.center()), Qt::LeftButton, Qt::NoModifier,
                      c.window.childAt(shown.center())->mapFrom(&c.window, shown.center()));
    QTRY_VERIFY_WITH_TIMEOUT(!c.window.isVisible(), 5000);
}

void TestScreenFit::followsTheWindowToAnotherScreen()
{
    // Two screens side by side (tests/screens/two-screens.json): a desk
    // monitor at 100 % and a laptop's 1366 x 768 at 150 %, too small for
    // the window at that scale.
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.size() < 2)
        QSKIP("needs the two-screen configuration of the offscreen platform");
    QScreen *desk = screens.at(0);
    QScreen *laptop = screens.at(1);
    QVERIFY(laptop->availableGeometry().height() < 595);

    LoopbackConsole c;
    QVERIFY(c.isReady());
    QCOMPARE(c.window.screen(), desk);
    QCOMPARE(c.window.size(), QSize(599, 595));

    c.window.move(laptop->availableGeometry().topLeft() + QPoint(200, 100));
    QTRY_COMPARE_WITH_TIMEOUT(c.window.screen(), laptop, 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(laptop->availableGeometry().contains(c.window.frameGeometry()),
                              qPrintable(describe(c.window.frameGeometry(), laptop->availableGeometry())), 5000);
    QVERIFY(c.window.height() < 595);
    auto *exit = c.ui.control<QPushButton>("Command1");
    QCOMPARE(visibleInWindow(exit, &c.window).size(), exit->size());

    c.window.move(desk->availableGeometry().topLeft() + QPoint(100, 100));
    QTRY_COMPARE_WITH_TIMEOUT(c.window.screen(), desk, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(c.window.size(), QSize(599, 595), 5000);
    QVERIFY(desk->availableGeometry().contains(c.window.frameGeometry()));
}

QTEST_MAIN(TestScreenFit)
#include "tst_screenfit.moc"
