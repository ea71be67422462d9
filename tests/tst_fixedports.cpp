#include "windowdriver.h"

#include <QApplication>
#include <QNetworkDatagram>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QUdpSocket>

// The window with its built-in ports: it listens on 50001 and asks port
// 50000 of the default station, 127.0.0.1.
class TestFixedPorts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void requestGoesFromPort50001ToStationPort50000();
    void secondCopyShowsPortMessageAndGoesOn();
    void secondCopyMessageIsOverItsOwnWindowAndGivesTheKeysBack();
    void portHeldByAnotherProgram();
    void simulatorRepliesBecomeRows();
};

void TestFixedPorts::initTestCase()
{
    // Tests close and destroy windows one after another. By default the last one closed would ask
    // the application to quit while later tests still need it.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestFixedPorts::requestGoesFromPort50001ToStationPort50000()
{
    QUdpSocket station;
    // Bound before the click, so that the request has a socket to queue in.
    QVERIFY2(station.bind(QHostAddress::LocalHost, 50000), qPrintable(station.errorString()));
    PeerAWindow window;
    WindowDriver ui(window);
    window.show();
    QCOMPARE(ui.text("Text2"), u"127.0.0.1");
    QVERIFY(!ui.errorShown());

    ui.click("cmd_TX1");
    QVERIFY(station.waitForReadyRead(5000));
    const QNetworkDatagram request = station.receiveDatagram();
    QCOMPARE(request.data(), QByteArray("VELKAR_SOH"));
    QCOMPARE(request.senderPort(), 50001);

    // With the tag taken off, ", 1 ,2" splits at its commas into an empty row, "1" and "2"; the
    // blanks around 1 are trimmed. txt3 goes to 1 with this first reply.
    station.writeDatagram("SOH, 1 ,2", request.senderAddress(), quint16(request.senderPort()));
    QTRY_COMPARE_WITH_TIMEOUT(ui.text("txt3"), u"1", 5000);
    QCOMPARE(ui.rows(), (QStringList{"", "1", "2"}));
}

void TestFixedPorts::secondCopyShowsPortMessageAndGoesOn()
{
    PeerAWindow first;
    QVERIFY(first.endpoint()->isBound());

    PeerAWindow second;
    WindowDriver ui(second);
    QVERIFY(!second.endpoint()->isBound());
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QTRY_VERIFY(ui.errorShown());
    const QString message = ui.errorBox()->text();
    QVERIFY2(message.contains(u"50001"), qPrintable(message));
    QVERIFY2(message.contains(u"in use"), qPrintable(message));
    QVERIFY(!ui.errorBox()->isModal());

#if defined(Q_OS_WIN)
    QVERIFY2(message.contains(u"netstat -ano -p udp | findstr :50001"), qPrintable(message));
#elif defined(Q_OS_LINUX)
    // The first, on this same thread, cannot take the second in; the
    // message says which program holds the port.
    QVERIFY2(message.contains(u"another peer A of user"), qPrintable(message));
#else
    QVERIFY2(message.contains(u"ss -ulpn 'sport = :50001'"), qPrintable(message));
#endif

    // The window stays usable: LOAD IP works, a request tries the port again
    // and says again why it cannot go.
    ui.loadAddress(QStringLiteral("127.0.0.9"));
    QCOMPARE(ui.text("Text2"), u"127.0.0.9");
    ui.errorBox()->close();
    ui.click("cmd_TX1");
    QVERIFY(ui.errorShown());
    const QString atSend = ui.errorBox()->text();
    QVERIFY2(atSend.startsWith(u"Cannot open UDP port 50001"), qPrintable(atSend));
    QVERIFY2(atSend.contains(u"in use"), qPrintable(atSend));
    QVERIFY(!second.endpoint()->isBound());

    // Once the first copy has gone, the next press takes the port and sends.
    // (The station on 127.0.0.1: Wine takes every 127.x sender for that one.)
    ui.loadAddress(QStringLiteral("127.0.0.1"));
    QUdpSocket station;
    QVERIFY2(station.bind(QHostAddress::LocalHost, 50000), qPrintable(station.errorString()));
    first.close();
    QVERIFY(!first.endpoint()->isBound());
    ui.errorBox()->close();
    ui.click("cmd_TX1");
    QVERIFY(second.endpoint()->isBound());
    QVERIFY(station.hasPendingDatagrams() || station.waitForReadyRead(5000));
    const QNetworkDatagram request = station.receiveDatagram();
    QCOMPARE(request.data(), QByteArray("VELKAR_SOH"));
    QCOMPARE(request.senderPort(), 50001);
    QVERIFY(!ui.errorShown());
    station.writeDatagram("SOH,after the retry", request.senderAddress(), 50001);
    QTRY_COMPARE_WITH_TIMEOUT(ui.rows(), (QStringList{"", "after the retry"}), 5000);
    ui.click("Command1");
    QVERIFY(!second.isVisible());
}

void TestFixedPorts::secondCopyMessageIsOverItsOwnWindowAndGivesTheKeysBack()
{
    PeerAWindow first;
    first.move(0, 0);
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));

    PeerAWindow second;
    WindowDriver ui(second);
    // Set off from the first window, so that a box centred over the wrong window fails the
    // geometry checks below.
    second.move(180, 0);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QTRY_VERIFY(ui.errorShown());
    QMessageBox *box = ui.errorBox();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QVERIFY2(second.frameGeometry().contains(box->frameGeometry().center()),
             qPrintable(QStringLiteral("box at %1,%2").arg(box->x()).arg(box->y())));
    // One pixel is allowed for the rounding when odd and even widths are halved.
    QVERIFY(qAbs(box->frameGeometry().center().x() - second.frameGeometry().center().x()) <= 1);

    // Dismissed with Return, as a keyboard user does: the window takes the
    // keys again, with its focus on EXIT and drawn, and Return does not quit.
    QVERIFY(QTest::qWaitForWindowActive(box));
    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY(!box->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(&second));
    QPushButton *exit = ui.control<QPushButton>("Command1");
    QCOMPARE(QApplication::focusWidget(), exit);
    QStyleOptionButton option;
    // Copies the state a style would paint from: having the focus is one flag, showing it after
    // keyboard use is another.
    option.initFrom(exit);
    QVERIFY(option.state & QStyle::State_HasFocus);
    QVERIFY(option.state & QStyle::State_KeyboardFocusChange);
    QTest::keyClick(exit, Qt::Key_Return);
    QVERIFY(second.isVisible());
    QLineEdit *input = ui.control<QLineEdit>("Text1");
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("127.0.0.9"));
    QTest::keyClick(input, Qt::Key_Return);
    QCOMPARE(ui.text("Text2"), u"127.0.0.9");
}

void TestFixedPorts::portHeldByAnotherProgram()
{
    QUdpSocket other;
    QVERIFY2(other.bind(QHostAddress::AnyIPv4, 50001), qPrintable(other.errorString()));
    PeerAWindow window;
    WindowDriver ui(window);
    window.show();
    QTRY_VERIFY(ui.errorShown());
    QVERIFY2(ui.errorBox()->text().contains(u"50001"), qPrintable(ui.errorBox()->text()));
    QVERIFY(!window.endpoint()->isBound());

    // peer A did not share the port behind the other program's back: every
    // datagram the station sends to 50001 still reaches the other program.
    QUdpSocket station;
    // Port 0 takes any free port; here only the destination matters.
    QVERIFY(station.bind(QHostAddress::LocalHost, 0));
    const int count = 20;
    for (int i = 0; i < count; ++i)
        station.writeDatagram("SOH,not for you", QHostAddress::LocalHost, 50001);
    int received = 0;
    // Datagrams already queued are read first, since waitForReadyRead waits for new ones. Five
    // seconds without any ends the loop and leaves the count short.
    while (received < count && (other.hasPendingDatagrams() || other.waitForReadyRead(5000))) {
        QCOMPARE(other.receiveDatagram().data(), QByteArray("SOH,not for you"));
        ++received;
    }
    QCOMPARE(received, count);
    // Gives the window its chance to handle anything that did reach it; without this, empty rows
    // would prove nothing.
    QCoreApplication::processEvents();
    QCOMPARE(ui.rows(), QStringList());
    QCOMPARE(ui.text("txt3"), QString());
}

void TestFixedPorts::simulatorRepliesBecomeRows()
{
    QProcess simulator;
    // Set up before the start, because a failing QVERIFY returns from the function at once and
    // would leave the simulator running.
    auto stop = qScopeGuard([&] {
        simulator.kill();
        simulator.waitForFinished(5000);
    });
    simulator.start(QStringLiteral(STATION_SIMULATOR), {});
    QVERIFY(simulator.waitForStarted(5000));
    QVERIFY(simulator.waitForReadyRead(5000));
    // Waiting for this line keeps the request from going out before the simulator listens.
    QVERIFY(simulator.readLine().startsWith("station simulator listening"));

    PeerAWindow window;
    WindowDriver ui(window);
    window.show();
    ui.click("cmd_TX1");
    QTRY_COMPARE_WITH_TIMEOUT(ui.text("txt3"), u"1", 5000);
    const QStringList rows = ui.rows();
    QVERIFY2(rows.size() >= 10, qPrintable(rows.join(u'|')));
    QCOMPARE(rows.value(0), QString()); // the record starts with "SOH,"
    QCOMPARE(rows.value(1), u"KD70");
    QVERIFY(rows.contains(u"OK"));

    // A second press, a second reply, below the first.
    ui.click("cmd_TX1");
    QTRY_COMPARE_WITH_TIMEOUT(ui.text("txt3"), u"2", 5000);
    QTRY_COMPARE(ui.rows().size(), rows.size() * 2);
}

QTEST_MAIN(TestFixedPorts)
#include "tst_fixedports.moc"
