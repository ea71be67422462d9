#include "announcer.h"
#include "receivepaths.h"
#include "replycases.h"
#include "windowdriver.h"
#include "wine.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QThread>
#include <QUdpSocket>

// The window on a free local port, with a socket of the test playing the
// station at 127.0.0.1.
class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls these slots by name: the initTestCase pair once at the start, init and cleanup
    // around each data row. A slot ending in _data supplies the rows for the slot without that
    // ending, so the two must be renamed together.
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void startUpState();
    void controls_data();
    void controls();
    void focusOrderFollowsTabIndex();
    void accessibleNames();
    void loadAddress_data();
    void loadAddress();
    void requestSendsTheTenBytes();
    void replies_data();
    void replies();
    void repliesAccumulateAndLoadKeepsThem();
    void foreignSenderChangesNothing();
    void detailsFollowIgnoredDatagrams();
    void loadedStationIsTheOneHeard();
    void unusableAddressIsReportedAndWindowGoesOn();
    void countGoesPast16Bits();
    void counterTellsTheLastReply();
    void counterLooksAsTheStyleDrawsIt();
    void keysFromTheStart();
    void closedFromTheErrorSignal();
    void oneFontFamilyForListAndMessages();
    void exitStopsHandling();
    void exitDuringAFlood();
    void repliesKeptWhileTheWindowIsBusy();
    void spokenNotices();
    void screenReaderReadsTextBoxesWhole();

private:
    void sendFromStation(const QByteArray &datagram) { m_c->sendFromStation(datagram); }

    // Set only between init and cleanup. The slots that run once for the whole class must not use
    // it.
    QScopedPointer<LoopbackConsole> m_c;
};

// Columns and rows added here are global: each test, with each of its own rows, is repeated for
// each of them. A new receive path therefore multiplies the running time of the long tests too.
void TestWindow::initTestCase_data()
{
    addReceivePathRows();
}

void TestWindow::initTestCase()
{
    // Several tests close the window and then go on in the same process, so closing the last
    // window must not ask the application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestWindow::init()
{
    // Global data needs QFETCH_GLOBAL; the rows of a single test are read with plain QFETCH.
    QFETCH_GLOBAL(ReceivePath, path);
    ConsoleSettings settings;
    settings.receivePath = path;
    m_c.reset(new LoopbackConsole(settings));
    // A failed check in init keeps the test function from running, so the tests can rely on a
    // bound window and a working station without checking again.
    QVERIFY(m_c->isReady());
    // The endpoint must really use the path asked for, or the row would pass under the name of a
    // path it never tried.
    QCOMPARE(m_c->window.endpoint()->receivePath(), path);
}

void TestWindow::cleanup()
{
    // Runs after a failed test as well, so a console left in a bad state doesn't reach the next
    // row.
    m_c.reset();
}

void TestWindow::startUpState()
{
    QCOMPARE(m_c->window.windowTitle(), u"peer A");
    QCOMPARE(QGuiApplication::desktopFileName(), u"peer-a"); // docks match it to its menu entry
    QVERIFY(!m_c->window.windowIcon().isNull());
    QVERIFY(m_c->window.windowIcon().availableSizes().contains(QSize(32, 32)));
    QCOMPARE(m_c->window.size(), QSize(599, 595));
    QCOMPARE(m_c->window.minimumSize(), m_c->window.maximumSize()); // not resizable
    QCOMPARE(m_c->ui.text("Text2"), u"127.0.0.1");
    QCOMPARE(m_c->ui.text("Text1"), QString());
    QCOMPARE(m_c->ui.text("txt3"), QString());
    QCOMPARE(m_c->ui.rows(), QStringList());
    QVERIFY(m_c->window.endpoint()->isBound());
    QCOMPARE(m_c->window.endpoint()->remoteHost(), u"127.0.0.1");
    QVERIFY(!m_c->ui.errorShown());
    QVERIFY(!m_c->ui.control<QLabel>("Picture1")->pixmap().isNull());
    QCOMPARE(m_c->ui.control<QLabel>("Picture1")->pixmap().size(), QSize(108, 95));
    QCOMPARE(m_c->ui.control<QLabel>("Label10")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

// The expected layout, in twips, at 15 to the pixel. Label10 at 3000, 600 with size 3375 x 495
// must stand at pixel 200, 40 with size 225 x 33. The measures here are all multiples of 15, so no
// rounding blurs the comparison.
void TestWindow::controls_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("family"); // empty: the window's font
    // Size and weight are compared only for rows that name a family. The 0 and false given for
    // Picture1 and List1 are never looked at.
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("bold");

    auto row = [](const char *name, const char *caption, int l, int t, int w, int h, const char *family, double points,
                  bool bold) {
        // The row's name is also the object name of the control, which controls() uses to find it.
        QTest::newRow(name) << QString::fromLatin1(caption) << QRect(l, t, w, h) << QString::fromLatin1(family)
                            << points << bold;
    };
    row("Picture1", "", 0, 0, 1815, 1455, "", 0, false);
    row("Label10", "KD-70 SOH request", 3000, 600, 3375, 495, "Arial", 18, true);
    row("Label2", "ENTER Station IP", 120, 1800, 2415, 375, "Arial", 13.5, false);
    row("Text1", "", 2640, 1680, 4095, 495, "Arial", 13.5, true);
    row("load_IP", "LOAD IP", 6960, 1680, 1935, 615, "MS Sans Serif", 8.25, true);
    row("Label1", "Current Station IP", 120, 2400, 2535, 495, "MS Sans Serif", 13.5, false);
    row("Text2", "127.0.0.1", 2640, 2280, 4095, 615, "Arial", 14.25, true);
    row("Label4", "received packets", 240, 3120, 2175, 375, "Arial", 14.25, false);
    row("txt3", "", 2640, 3000, 4095, 495, "Arial", 9.75, false);
    row("List1", "", 2640, 3600, 4095, 4935, "", 0, false);
    row("cmd_TX1", "SOH REQUEST", 6960, 3600, 1935, 735, "MS Sans Serif", 8.25, true);
    row("Command1", "EXIT", 6840, 8040, 1935, 615, "MS Sans Serif", 8.25, true);
}

void TestWindow::controls()
{
    QFETCH(QString, caption);
    QFETCH(QRect, twips);
    QFETCH(QString, family);
    QFETCH(double, points);
    QFETCH(bool, bold);

    // currentDataTag gives the name of the test's own row, not that of the global receive path
    // row, so it can serve directly as the object name.
    QWidget *widget = m_c->ui.control<QWidget>(QTest::currentDataTag());
    QVERIFY(widget);
    QCOMPARE(widget->window(), &m_c->window);
    // Where it stands in the window's client area, which on a screen that
    // holds the window is the whole layout, unscrolled.
    QCOMPARE(QRect(widget->mapTo(&m_c->window, QPoint(0, 0)), widget->size()),
             QRect(qRound(twips.x() / 15.0), qRound(twips.y() / 15.0), qRound(twips.width() / 15.0),
                   qRound(twips.height() / 15.0)));
    // The caption is compared by kind of widget. For the text boxes it is the text they start
    // with; List1 is none of these kinds, so its empty caption isn't checked.
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), caption);
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->text(), caption);
    else if (auto *box = qobject_cast<QLineEdit *>(widget))
        QCOMPARE(box->text(), caption);

    if (family.isEmpty()) {
        QCOMPARE(widget->font(), m_c->window.font());
    } else {
        // This is the family asked for, not the one the system found for it, so the check holds on
        // machines without these fonts. value(0) gives an empty string for an empty list, which
        // fails the comparison instead of stopping the run.
        QCOMPARE(widget->font().families().value(0), family);
        QCOMPARE(widget->font().pointSizeF(), points);
        QCOMPARE(widget->font().bold(), bold);
    }
}

void TestWindow::focusOrderFollowsTabIndex()
{
    m_c->window.activateWindow();
    // Keyboard focus exists only in an active window, and activation comes from the window system
    // some time after the request.
    QVERIFY(QTest::qWaitForWindowActive(&m_c->window));
    // Guards against no widget having the focus: an empty name in the list then fails the
    // comparison below with a readable message.
    QStringList visited{QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString()};
    // Eight Tabs over eight controls come back to the first, so the nine names show both the order
    // and that the chain is closed.
    for (int i = 0; i < 8; ++i) {
        // The key goes to whichever widget has the focus now, as each Tab moves it on.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(
        visited,
        (QStringList{"Command1", "cmd_TX1", "Text1", "txt3", "load_IP", "Text2", "List1", "Picture1", "Command1"}));
}

void TestWindow::accessibleNames()
{
    // The text boxes have no caption of their own and must carry that of the label beside them,
    // word for word; the buttons carry their own.
    const QList<QPair<const char *, const char *>> names{{"Text1", "ENTER Station IP"}, {"Text2", "Current Station IP"},
                                                         {"txt3", "received packets"},  {"load_IP", "LOAD IP"},
                                                         {"cmd_TX1", "SOH REQUEST"},    {"Command1", "EXIT"}};
    for (const auto &[name, accessible] : names)
        QCOMPARE(m_c->ui.control<QWidget>(name)->accessibleName(), QString::fromLatin1(accessible));
    // The list and the picture have no caption to match, so any name will do, as long as there is
    // one.
    QVERIFY(!m_c->ui.control<QWidget>("List1")->accessibleName().isEmpty());
    QVERIFY(!m_c->ui.control<QWidget>("Picture1")->accessibleName().isEmpty());
}

// These rows share one expectation: the text is taken exactly as typed. The spaces would show
// trimming, and the 1000 digits would show a length limit on either box.
void TestWindow::loadAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("address") << "192.168.7.9";
    QTest::newRow("spaces kept") << " 10.0.0.5 ";
    QTest::newRow("empty") << "";
    QTest::newRow("not an address") << "no address";
    QTest::newRow("IPv6") << "::1";
    QTest::newRow("long") << QString(1000, u'9');
}

void TestWindow::loadAddress()
{
    QFETCH(QString, typed);
    // Puts a row and a count in place first, so that the checks after the load can show that both
    // survive it.
    sendFromStation("SOH,kept");
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), u"1", 5000);

    m_c->ui.loadAddress(typed);
    QCOMPARE(m_c->ui.text("Text2"), typed);
    QCOMPARE(m_c->window.endpoint()->remoteHost(), typed);
    QCOMPARE(m_c->ui.text("Text1"), typed); // left as typed
    // A reply with fields adds an empty row and then one row for each field after SOH, so
    // "SOH,kept" makes two rows.
    QCOMPARE(m_c->ui.rows(), (QStringList{"", "kept"}));
    QCOMPARE(m_c->ui.text("txt3"), u"1");
    QVERIFY(!m_c->ui.errorShown());                           // nothing is checked until a send needs it
    QCOMPARE(takeWaiting(m_c->station), QList<QByteArray>()); // nothing is sent
}

void TestWindow::requestSendsTheTenBytes()
{
    m_c->ui.click("cmd_TX1");
    m_c->ui.click("cmd_TX1");
    for (int i = 0; i < 2; ++i) {
        // waitForReadyRead waits for something new to arrive. The second request may already be
        // there when the first is read, so pending datagrams are asked for first, or the wait
        // could run out for nothing.
        QVERIFY(m_c->station.hasPendingDatagrams() || m_c->station.waitForReadyRead(5000));
        const QNetworkDatagram request = m_c->station.receiveDatagram();
        QCOMPARE(request.data(), QByteArray("VELKAR_SOH"));
        QCOMPARE(request.data().size(), 10);
        // The request leaves from the same port the window listens on, so a station can simply
        // answer the sender.
        QCOMPARE(request.senderPort(), int(m_c->ui.localPort()));
    }
    QCOMPARE(takeWaiting(m_c->station), QList<QByteArray>()); // one datagram a press
    QCOMPARE(m_c->ui.text("txt3"), QString());
    QCOMPARE(m_c->ui.rows(), QStringList());
    QVERIFY(!m_c->ui.errorShown());
}

void TestWindow::replies_data()
{
    addReplyCaseRows();
}

void TestWindow::replies()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, isReply);
    QFETCH(QStringList, rows);

    sendFromStation(datagram);
    // An ignored datagram shows nothing that could be waited for. The marker is sent after it, so
    // once the marker is shown the datagram under test has been dealt with, whatever became of it.
    QVERIFY(m_c->markerShown());
    QCOMPARE(m_c->ui.rows(), rows + QStringList({"", "marker"}));
    // The marker counts as a reply itself: 1 for it alone, 2 if the datagram before it was a reply
    // too.
    QCOMPARE(m_c->ui.text("txt3"), isReply ? u"2" : u"1");
}

void TestWindow::repliesAccumulateAndLoadKeepsThem()
{
    // A reply needs no request before it; rows of each reply go below the last.
    sendFromStation("SOH,a,b");
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), u"1", 5000);
    // Not a reply, so the count after the next line must be 2 and not 3.
    sendFromStation("nothing here");
    sendFromStation("SOH,c");
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), u"2", 5000);
    m_c->ui.loadAddress(QStringLiteral("127.0.0.1"));
    // A bare SOH has no fields: it raises the count to 3 but adds no row, not even the empty one,
    // as the final comparison shows.
    sendFromStation("SOH");
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), u"3", 5000);
    QCOMPARE(m_c->ui.rows(), (QStringList{"", "a", "b", "", "c"}));
}

void TestWindow::detailsFollowIgnoredDatagrams()
{
    // Only datagrams from another sender: the count stays, its description
    // (what a screen reader reads, and the tooltip) says they were ignored.
    SKIP_UNDER_WINE_LOOPBACK();
    const QWidget *count = m_c->window.findChild<QWidget *>(QStringLiteral("txt3"));
    QVERIFY(count);
    // The starting value is checked as well, so the 3 further down can come only from the
    // datagrams sent here.
    QVERIFY2(count->accessibleDescription().contains(u"Ignored from other senders: 0"),
             qPrintable(count->accessibleDescription()));
    QUdpSocket stranger;
    // The other address makes this a foreign sender; port 0 lets the system choose a free port.
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
    for (int i = 0; i < 3; ++i)
        stranger.writeDatagram("SOH,forged", QHostAddress::LocalHost, m_c->ui.localPort());
    QTRY_VERIFY2_WITH_TIMEOUT(count->accessibleDescription().contains(u"Ignored from other senders: 3"),
                              qPrintable(count->accessibleDescription()), 5000);
    QCOMPARE(count->toolTip(), count->accessibleDescription());
    QCOMPARE(m_c->ui.text("txt3"), QString()); // still no reply counted
}

void TestWindow::foreignSenderChangesNothing()
{
    SKIP_UNDER_WINE_LOOPBACK();
    sendFromStation("SOH,mine");
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), u"1", 5000);

    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
    stranger.writeDatagram("SOH,forged", QHostAddress::LocalHost, m_c->ui.localPort());
    sendFromStation("SOH,again"); // arrives after the forged one
    // If the forged reply were counted, the box would go on to 3 and its rows would stand between
    // those of the other two.
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), u"2", 5000);
    QCOMPARE(m_c->ui.rows(), (QStringList{"", "mine", "", "again"}));
}

void TestWindow::loadedStationIsTheOneHeard()
{
    SKIP_UNDER_WINE_LOOPBACK();
    QUdpSocket second;
    // Loading changes only the host, not the port that requests go to, so the second station has
    // to listen on the same port number as the first, at its own address.
    QVERIFY(second.bind(QHostAddress(QStringLiteral("127.0.0.2")), m_c->station.localPort()));
    m_c->ui.loadAddress(QStringLiteral("127.0.0.2"));
    m_c->ui.click("cmd_TX1");
    QVERIFY(second.waitForReadyRead(5000));
    QCOMPARE(second.receiveDatagram().data(), QByteArray("VELKAR_SOH"));
    // Checked once the request has reached the second station: the first must not get a copy.
    QVERIFY(!m_c->station.hasPendingDatagrams());

    sendFromStation("SOH,old station");
    second.writeDatagram("SOH,new station", QHostAddress::LocalHost, m_c->ui.localPort());
    // The old station's datagram went first, so it has been dropped by now.
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), u"1", 5000);
    QCOMPARE(m_c->ui.rows(), (QStringList{"", "new station"}));
}

void TestWindow::unusableAddressIsReportedAndWindowGoesOn()
{
    // Loading this raises no error, although 300 is too large for a part of an IPv4 address; the
    // message comes with the press that tries to send.
    m_c->ui.loadAddress(QStringLiteral("300.1.2.3"));
    m_c->ui.click("cmd_TX1");
    QVERIFY(m_c->ui.errorShown());
    // A modal message would block the window's other controls, which are used below while it
    // stands.
    QVERIFY(!m_c->ui.errorBox()->isModal());
    QVERIFY2(m_c->ui.errorBox()->text().contains(u"300.1.2.3"), qPrintable(m_c->ui.errorBox()->text()));
    QCOMPARE(takeWaiting(m_c->station), QList<QByteArray>());

    // Still usable while the message stands.
    m_c->ui.loadAddress(QStringLiteral("127.0.0.1"));
    m_c->ui.click("cmd_TX1");
    QVERIFY(m_c->station.waitForReadyRead(5000));
    QCOMPARE(m_c->station.receiveDatagram().data(), QByteArray("VELKAR_SOH"));
}

void TestWindow::countGoesPast16Bits()
{
    // One more than 32767, the largest value of a signed 16-bit integer.
    const int total = 32768;
    int sent = 0;
    while (sent < total) {
        // Small steps, so that the kernel never has to drop one.
        for (int i = 0; i < 100 && sent < total; ++i, ++sent)
            sendFromStation(sent == total - 1 ? "SOH,last" : "SOH");
        // Waits for the running total, not for the step alone. There are 327 steps of 100 and a
        // last one of 68, and each starts only when the one before has been taken.
        QVERIFY(m_c->waitForReplies(sent));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), u"32768", 5000);
    // Only the last datagram has a field, so the list stays at two rows however many replies are
    // counted.
    QCOMPARE(m_c->ui.rows(), (QStringList{"", "last"}));
}

void TestWindow::counterLooksAsTheStyleDrawsIt()
{
    // The count's panel is drawn once and then copied: empty and counting,
    // drawn again from the copy, it looks as the style itself draws it.
    QLineEdit *counter = m_c->ui.control<QLineEdit>("txt3");
    QStyle *const cached = counter->style();
    for (const int replies : {0, 3}) {
        for (int i = 0; i < replies; ++i)
            sendFromStation("SOH,a");
        QVERIFY(m_c->waitForReplies(replies));
        QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), replies ? QString::number(replies) : QString(), 5000);
        const QImage first = counter->grab().toImage();
        const QImage again = counter->grab().toImage();
        counter->setStyle(nullptr); // the application's style
        const QImage drawn = counter->grab().toImage();
        counter->setStyle(cached);
        QVERIFY(!first.isNull());
        QCOMPARE(again, first);
        QCOMPARE(first, drawn);
    }
}

void TestWindow::counterTellsTheLastReply()
{
    SKIP_UNDER_WINE_LOOPBACK();
    QLineEdit *counter = m_c->ui.control<QLineEdit>("txt3");
    QVERIFY2(counter->accessibleDescription().startsWith(u"No reply yet. No request sent yet.\n"),
             qPrintable(counter->accessibleDescription()));

    m_c->ui.click("cmd_TX1");
    QCOMPARE(takeWaiting(m_c->station), QList<QByteArray>{"VELKAR_SOH"});
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.4")), 0));
    stranger.writeDatagram("SOH,forged", QHostAddress::LocalHost, m_c->ui.localPort());
    QVERIFY(m_c->markerShown());

    static const QRegularExpression expected(QStringLiteral(
        "^Last reply at \\d\\d:\\d\\d:\\d\\d from 127\\.0\\.0\\.1\\. Last request at \\d\\d:\\d\\d:\\d\\d\\.\n"
        "Ignored from other senders: 1\\. Dropped by the system before peer A could read them: (\\d\\S*|not known "
        "on this system)\\. Receive buffer: [1-9]\\S* KiB\\.( Replies are read at normal priority: .*)?$"));
    // (numbers grouped as the locale groups them; the priority told only where the system gave no higher one)
    const QString description = counter->accessibleDescription();
    QVERIFY2(expected.match(description).hasMatch(), qPrintable(description));
    QCOMPARE(counter->toolTip(), description);
}

void TestWindow::keysFromTheStart()
{
    m_c->window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m_c->window));
    QPushButton *exit = m_c->ui.control<QPushButton>("Command1");
    QVERIFY(exit->hasFocus());

    // The focus is drawn at once, before any Tab: the style draws a focus
    // frame for exactly this state.
    QStyleOptionButton option;
    option.initFrom(exit);
    QVERIFY(option.state & QStyle::State_HasFocus);
    QVERIFY(option.state & QStyle::State_KeyboardFocusChange);

    // Return and Enter do not quit.
    QTest::keyClick(exit, Qt::Key_Return);
    QTest::keyClick(exit, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(m_c->window.isVisible());
    QVERIFY(m_c->window.endpoint()->isBound());

    // Return in the address box loads the address, as LOAD IP does.
    QLineEdit *input = m_c->ui.control<QLineEdit>("Text1");
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("127.0.0.9"));
    QTest::keyClick(input, Qt::Key_Return);
    QCOMPARE(m_c->ui.text("Text2"), u"127.0.0.9");
    QCOMPARE(m_c->window.endpoint()->remoteHost(), u"127.0.0.9");
    input->setText(QStringLiteral("127.0.0.1"));
    QTest::keyClick(input, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(m_c->ui.text("Text2"), u"127.0.0.1");

    // The other buttons take Return and Enter.
    QPushButton *request = m_c->ui.control<QPushButton>("cmd_TX1");
    request->setFocus();
    QTest::keyClick(request, Qt::Key_Return);
    QTest::keyClick(request, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(takeWaiting(m_c->station), (QList<QByteArray>{"VELKAR_SOH", "VELKAR_SOH"}));
    // A key held down: the window system repeats it, and it presses once.
    const auto hold = [](QWidget *widget, Qt::Key key, const QString &text) {
        const auto send = [&](QEvent::Type type, bool repeat) {
            QKeyEvent event(type, key, Qt::NoModifier, text, repeat);
            QApplication::sendEvent(widget, &event);
        };
        send(QEvent::KeyPress, false);
        for (int repeat = 0; repeat < 30; ++repeat) {
            send(QEvent::KeyRelease, true);
            send(QEvent::KeyPress, true);
        }
        send(QEvent::KeyRelease, false);
    };
    hold(request, Qt::Key_Return, QStringLiteral("\r"));
    QCOMPARE(takeWaiting(m_c->station), (QList<QByteArray>{"VELKAR_SOH"}));
    hold(request, Qt::Key_Space, QStringLiteral(" "));
    QCOMPARE(takeWaiting(m_c->station), (QList<QByteArray>{"VELKAR_SOH"}));
    QTest::keyClicks(input, QStringLiteral("0"));
    QPushButton *load = m_c->ui.control<QPushButton>("load_IP");
    load->setFocus();
    QTest::keyClick(load, Qt::Key_Return);
    QCOMPARE(m_c->ui.text("Text2"), u"127.0.0.10");

    // Space presses EXIT.
    exit->setFocus();
    QTest::keyClick(exit, Qt::Key_Space);
    QVERIFY(!m_c->window.isVisible());
}

void TestWindow::closedFromTheErrorSignal()
{
    // A handler that ends everything when something fails, as EXIT does.
    connect(m_c->window.endpoint(), &UdpEndpoint::errorOccurred, &m_c->window, &QWidget::close);
    m_c->ui.loadAddress(QStringLiteral("127.255.255.255")); // the system refuses to send there
    m_c->ui.click("cmd_TX1");
    // Checked without waiting, so the close has to happen within the click, while the failed send
    // is still on the call stack. The endpoint must bear being closed from its own signal.
    QVERIFY(!m_c->window.isVisible());
    QVERIFY(!m_c->window.endpoint()->isBound());
    QCOMPARE(takeWaiting(m_c->station), QList<QByteArray>());
}

void TestWindow::oneFontFamilyForListAndMessages()
{
    const QFont windowFont = m_c->window.font();
    QCOMPARE(windowFont.families().value(0), u"MS Sans Serif");
    QCOMPARE(windowFont.pointSizeF(), 8.25);
    QCOMPARE(m_c->ui.control<QWidget>("List1")->font(), windowFont);
    // Only the families have to agree here; the message box may use a size of its own.
    QCOMPARE(m_c->ui.errorBox()->font().families(), windowFont.families());
    // QFontInfo names the font the system really chose. With MS Sans Serif not installed, the list
    // and the buttons must still fall back to the same one.
    QCOMPARE(QFontInfo(m_c->ui.control<QWidget>("List1")->font()).family(),
             QFontInfo(m_c->ui.control<QWidget>("cmd_TX1")->font()).family());
}

void TestWindow::exitStopsHandling()
{
    sendFromStation("SOH,before");
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), u"1", 5000);
    // Read before EXIT, while the endpoint is still bound to it.
    const quint16 port = m_c->ui.localPort();
    m_c->ui.click("Command1");
    QVERIFY(!m_c->window.isVisible());
    QVERIFY(!m_c->window.endpoint()->isBound());

    // The port is given back: what the station sends now reaches whoever holds it next.
    QUdpSocket next;
    // The bind succeeds only if the window has let go of the port.
    QVERIFY(next.bind(QHostAddress::LocalHost, port));
    m_c->station.writeDatagram("SOH,after", QHostAddress::LocalHost, port);
    QVERIFY(next.hasPendingDatagrams() || next.waitForReadyRead(5000));
    QCOMPARE(next.receiveDatagram().data(), QByteArray("SOH,after"));
    // Lets events still queued for the window run, so that a row or count arriving late would show
    // up in the checks below.
    QCoreApplication::processEvents();
    QCOMPARE(m_c->ui.rows(), (QStringList{"", "before"}));
    QCOMPARE(m_c->ui.text("txt3"), u"1");
}

void TestWindow::exitDuringAFlood()
{
    // The station floods; Exit stops taking replies at once, the receive
    // thread ends with the window, and the port is free again.
    QVERIFY(m_c->window.endpoint()->isReading());
    const quint16 port = m_c->ui.localPort();
    QProcess flood;
    // A separate process does the sending, so the flood goes on while this thread is busy with the
    // click and the checks.
    flood.start(QStringLiteral(STATION_SIMULATOR),
                {QStringLiteral("--flood"), QStringLiteral("2000000"), QStringLiteral("--to-port"),
                 QString::number(port), QStringLiteral("--rate"), QStringLiteral("0")});
    QVERIFY(flood.waitForStarted(5000));
    // EXIT is pressed only after 1000 replies have been taken, so it surely falls into a running
    // flood.
    QVERIFY(m_c->waitForReplies(1000, 10000));
    m_c->ui.click("Command1");
    QVERIFY(!m_c->window.isVisible());
    QVERIFY(!m_c->window.endpoint()->isReading());
    QVERIFY(!m_c->window.endpoint()->isBound());
    // The tally is read after EXIT and again 200 ms later, with the simulator not yet killed; a
    // receive thread still at work would have raised it.
    const qint64 taken = m_c->repliesTaken();
    QTest::qWait(200);
    QCOMPARE(m_c->repliesTaken(), taken);
    flood.kill();
    flood.waitForFinished(5000);
    QUdpSocket next;
    QVERIFY(next.bind(QHostAddress::LocalHost, port));
}

void TestWindow::repliesKeptWhileTheWindowIsBusy()
{
    // The window's thread does nothing else for a second (a long paint, a
    // slow disk) while more replies come than the receive buffer holds: the
    // receive thread takes them all, and then the window shows them all, in
    // order, and counts them exactly.
    const int total = 30000;
    QStringList expected;
    QElapsedTimer busy;
    busy.start();
    // This loop never returns to the event loop, so the window can't update while the replies come
    // in; only the receive thread can take them.
    for (int i = 0; i < total; ++i) {
        const QByteArray n = QByteArray::number(i);
        sendFromStation("SOH," + n);
        // Two rows to a reply, the empty one and the number, so 60000 rows in the end. The numbers
        // make a lost, doubled or misplaced reply visible.
        expected << QString() << QString::fromLatin1(n);
        if (i % 1000 == 999)
            QThread::msleep(20); // the station's pace: 50,000 replies a second at most
    }
    // The pauses above add up to at least 600 ms (30 of 20 ms); this fills up the rest of the
    // second.
    while (busy.elapsed() < 1000)
        QThread::msleep(10);
    QVERIFY2(m_c->waitForReplies(total, 10000),
             qPrintable(QStringLiteral("%1 of %2 taken").arg(m_c->repliesTaken()).arg(total)));
    // Exactly the total, so a reply taken twice fails here.
    QCOMPARE(m_c->repliesTaken(), qint64(total));
    const qint64 drops = m_c->window.endpoint()->systemDropCount();
    // Only a count above zero means a loss. A negative one passes, and the tally above then has to
    // show by itself that nothing is missing.
    QVERIFY2(drops <= 0, qPrintable(QString::number(drops)));
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), QString::number(total), 5000);
    QCOMPARE(m_c->ui.rows(), expected);
}

void TestWindow::spokenNotices()
{
    // What a screen reader says wherever the focus is: a notification named
    // by the text, once per update at most, and about once a second under load.
    const Announcer *announcer = m_c->window.findChild<Announcer *>();
    QVERIFY(announcer);
    // queryAccessibleInterface takes a pointer to a non-const object; nothing is changed through
    // it.
    QAccessibleInterface *notice = QAccessible::queryAccessibleInterface(const_cast<Announcer *>(announcer));
    QCOMPARE(notice->role(), QAccessible::Notification);
    QVERIFY(!announcer->isVisible()); // it is never drawn

    m_c->ui.click("cmd_TX1");                      // the station does not answer: nothing is said (the count
    QCOMPARE(takeWaiting(m_c->station).size(), 1); // below would be 2, said a second apart)
    QCOMPARE(announcer->announcementCount(), 0);

    sendFromStation("SOH,a,b");
    // Three rows from two fields, since the empty row in front is counted too.
    QTRY_COMPARE_WITH_TIMEOUT(announcer->lastAnnouncement(), u"1 reply, 3 new rows", 5000);
    QCOMPARE(notice->text(QAccessible::Name), u"1 reply, 3 new rows");
    QCOMPARE(announcer->announcementCount(), 1);

    // The next notice waits until this one is said: a second at least, more
    // for long numbers.
    QCOMPARE(Announcer::speakingTime(QString()), std::chrono::milliseconds(1000));
    // Together these bound the estimate: a short notice takes less than two seconds, so the next
    // one isn't held back long, while long numbers are given more than three.
    QVERIFY(Announcer::speakingTime(u"1 reply, 3 new rows"_qs) < std::chrono::milliseconds(2000));
    QVERIFY(Announcer::speakingTime(u"1234567 replies, 12345678 new rows"_qs) > std::chrono::milliseconds(3000));

    // A burst of replies within the next second: one more notice, when that
    // time is up, with the count then.
    for (int i = 0; i < 50; ++i)
        sendFromStation("SOH,x");
    // The replies are the total so far, 1 + 50, but the rows are only those since the last notice,
    // 50 x 2 = 100; the three rows already announced are left out.
    QTRY_COMPARE_WITH_TIMEOUT(announcer->lastAnnouncement(), u"51 replies, 100 new rows", 5000);
    QCOMPARE(announcer->announcementCount(), 2);

    m_c->ui.loadAddress(QStringLiteral("127.0.0.2"));
    // Compared without waiting: a load is announced at once and is not held back like the notices
    // about replies.
    QCOMPARE(announcer->lastAnnouncement(), u"station 127.0.0.2 loaded");
    m_c->ui.loadAddress(QStringLiteral("255.255.255.255"));
    // Such an address is loaded all the same; the warning comes with the load, before any request
    // is tried. Only the beginning of the message is fixed here.
    QVERIFY2(announcer->lastAnnouncement().startsWith(
                 u"station 255.255.255.255 loaded, but no request can go to it: \"255.255.255.255\" is the broadcast"),
             qPrintable(announcer->lastAnnouncement()));

    // Selecting with Shift and copying are said too.
    auto *list = m_c->ui.control<RowListView>("List1");
    // Row 1 is "a", below the empty row 0. Shift and Down extend the selection to "b", which makes
    // two rows.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(1).center());
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(announcer->lastAnnouncement(), u"2 rows selected");
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(announcer->lastAnnouncement(), u"2 rows copied");
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    // The whole list: 3 rows from the first reply and 100 from the burst.
    QCOMPARE(announcer->lastAnnouncement(), u"103 rows selected");
}

void TestWindow::screenReaderReadsTextBoxesWhole()
{
    // The window is a frame; a text box tabbed into keeps its text unselected,
    // and tells its text as one line and one run of attributes, so that a
    // screen reader that splits the line by runs reads it whole.
    QCOMPARE(QAccessible::queryAccessibleInterface(&m_c->window)->role(), QAccessible::Window);
    m_c->window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m_c->window));
    QLineEdit *station = m_c->ui.control<QLineEdit>("Text2");
    // Starts one step before Text2 in the focus order, so that the box gets its focus from a real
    // Tab. That is where a line edit would normally select its whole text.
    m_c->ui.control<QWidget>("load_IP")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), station);
    QVERIFY(!station->hasSelectedText());

    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(station)->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 9);
    // The first, a middle and the last character of the nine: each must report the same run and
    // the same line.
    for (const int offset : {0, 4, 8}) {
        // Starting at -1 makes a call that leaves the offsets unset fail the comparison.
        int start = -1;
        int end = -1;
        QCOMPARE(text->attributes(offset, &start, &end), QString());
        // The end is one past the last character, so 0 to 9 covers the whole text.
        QCOMPARE(std::pair(start, end), std::pair(0, 9));
        QCOMPARE(text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end), u"127.0.0.1");
        QCOMPARE(std::pair(start, end), std::pair(0, 9));
    }
    QCOMPARE(text->text(0, 9), u"127.0.0.1");
    QCOMPARE(QAccessible::queryAccessibleInterface(station)->text(QAccessible::Value), u"127.0.0.1");
    QCOMPARE(QAccessible::queryAccessibleInterface(station)->text(QAccessible::Name), u"Current Station IP");
}

// Creates the QApplication that widgets need and runs the slots. The moc output is included after
// it because the class is defined in a source file, and moc's code needs the full definition above
// it.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
