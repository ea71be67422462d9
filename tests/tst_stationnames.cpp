#include "windowdriver.h"

#include <QApplication>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QScopedPointer>
#include <QTimer>

// Stations loaded by name, on loopback only. "localhost" comes from
// /etc/hosts; a name that cannot exist is tried only where no lookup can
// leave the machine (tests/isolated.sh runs this suite so).
class TestStationNames : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void localhostIsLookedUpAndItsRepliesCount();
    void unknownNameSaysWhyAndSendsNothing();
    void pressesDuringALookupGoInOrderToTheirStations();
    void aRecentAnswerIsReused();

private:
    // Requests waiting on the station's sockets (127.0.0.1 and, where there
    // is IPv6, ::1), with where each came to.
    QList<QHostAddress> takeRequests();
    void replyFrom(QUdpSocket &socket, const QByteArray &datagram);

    QScopedPointer<QUdpSocket> m_station4;
    QScopedPointer<QUdpSocket> m_station6;
    QScopedPointer<PeerAWindow> m_window;
    QScopedPointer<WindowDriver> m_ui;
};

void TestStationNames::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestStationNames::init()
{
    // The station on 127.0.0.1 and on ::1 at one port, since "localhost" may
    // be either.
    for (int tries = 0; tries < 20 && !m_station6; ++tries) {
        m_station4.reset(new QUdpSocket);
        QVERIFY(m_station4->bind(QHostAddress::LocalHost, 0));
        m_station6.reset(new QUdpSocket);
        if (!m_station6->bind(QHostAddress::LocalHostIPv6, m_station4->localPort()))
            m_station6.reset();
    }
    ConsoleSettings settings;
    settings.stationPort = m_station4->localPort();
    settings.localPort = 0;
    m_window.reset(new PeerAWindow(settings));
    m_ui.reset(new WindowDriver(*m_window));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.data()));
}

void TestStationNames::cleanup()
{
    m_ui.reset();
    m_window.reset();
    m_station4.reset();
    m_station6.reset();
}

QList<QHostAddress> TestStationNames::takeRequests()
{
    QList<QHostAddress> to;
    for (QUdpSocket *socket : {m_station4.data(), m_station6.data()}) {
        if (!socket)
            continue;
        for (const QByteArray &request : takeWaiting(*socket)) {
            if (request == "VELKAR_SOH")
                to.append(socket->localAddress());
        }
    }
    return to;
}

void TestStationNames::replyFrom(QUdpSocket &socket, const QByteArray &datagram)
{
    const QHostAddress to = socket.localAddress() == QHostAddress(QHostAddress::LocalHostIPv6)
        ? QHostAddress(QHostAddress::LocalHostIPv6)
        : QHostAddress(QHostAddress::LocalHost);
    socket.writeDatagram(datagram, to, m_ui->localPort());
}

void TestStationNames::localhostIsLookedUpAndItsRepliesCount()
{
    m_ui->loadAddress(QStringLiteral(" localhost "));
    QCOMPARE(m_ui->text("Text2"), u" localhost "); // shown as typed
    m_ui->click("cmd_TX1");
    QList<QHostAddress> requests;
    QVERIFY(QTest::qWaitFor([&] { return !(requests += takeRequests()).isEmpty(); }, 10000));
    QCOMPARE(requests.size(), 1); // one press, one datagram
    QVERIFY(!m_ui->errorShown());

    // Replies count from every address the name was found at (::1 too, where
    // the system gives it for localhost).
    replyFrom(*m_station4, "SOH,from v4");
    QTRY_COMPARE_WITH_TIMEOUT(m_ui->text("txt3"), u"1", 5000);
    const QList<QHostAddress> found = QHostInfo::fromName(QStringLiteral("localhost")).addresses();
    if (m_station6 && found.contains(QHostAddress(QHostAddress::LocalHostIPv6))) {
        replyFrom(*m_station6, "SOH,from v6");
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->text("txt3"), u"2", 5000);
    }
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.8")), 0));
    stranger.writeDatagram("SOH,not localhost", QHostAddress::LocalHost, m_ui->localPort());
    replyFrom(*m_station4, "SOH,last");
    QTRY_VERIFY_WITH_TIMEOUT(m_ui->rows().endsWith(QStringLiteral("last")), 5000);
    QVERIFY(!m_ui->rows().contains(QStringLiteral("not localhost")));
}

void TestStationNames::unknownNameSaysWhyAndSendsNothing()
{
    const bool isolated = [] {
        for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
            if (!(interface.flags() & QNetworkInterface::IsLoopBack))
                return false;
        }
        return true;
    }();
    if (!isolated)
        QSKIP("not in a network namespace of loopback only: the lookup could reach a name server");

    bool ticked = false;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] { ticked = true; });
    m_ui->loadAddress(QStringLiteral("no-such-station.invalid"));
    m_ui->click("cmd_TX1");
    // The press returned at once, with the lookup still under way.
    QCOMPARE(m_window->endpoint()->pendingCount(), 1);
    QVERIFY(!m_ui->errorShown());
    tick.start(0);
    QTRY_VERIFY_WITH_TIMEOUT(m_ui->errorShown(), 30000);
    QVERIFY(ticked); // the event loop kept turning meanwhile
    const QString message = m_ui->errorBox()->text();
    QVERIFY2(message.contains(u"\"no-such-station.invalid\" could not be found ("), qPrintable(message));
    QVERIFY2(message.contains(u"Nothing was sent"), qPrintable(message));
    QCOMPARE(takeRequests(), QList<QHostAddress>());
    QCOMPARE(m_window->endpoint()->pendingCount(), 0);
}

void TestStationNames::pressesDuringALookupGoInOrderToTheirStations()
{
    QUdpSocket second;
    QVERIFY(second.bind(QHostAddress(QStringLiteral("127.0.0.2")), m_station4->localPort()));
    m_ui->loadAddress(QStringLiteral("localhost"));
    m_ui->click("cmd_TX1"); // waits for the lookup
    m_ui->loadAddress(QStringLiteral("127.0.0.2"));
    m_ui->click("cmd_TX1"); // an address, but after the first press
    QCOMPARE(takeWaiting(second), QList<QByteArray>());
    QCOMPARE(m_window->endpoint()->pendingCount(), 2);

    QTRY_COMPARE_WITH_TIMEOUT(m_window->endpoint()->pendingCount(), 0, 10000);
    QCOMPARE(takeRequests().size(), 1);
    QCOMPARE(takeWaiting(second), QList<QByteArray>{"VELKAR_SOH"});
    QVERIFY(!m_ui->errorShown());
}

void TestStationNames::aRecentAnswerIsReused()
{
    m_ui->loadAddress(QStringLiteral("localhost"));
    m_ui->click("cmd_TX1");
    QTRY_COMPARE_WITH_TIMEOUT(m_window->endpoint()->pendingCount(), 0, 10000);
    QCOMPARE(takeRequests().size(), 1);

    // Again, and after loading it again: out at once, no new lookup to wait for.
    m_ui->click("cmd_TX1");
    QCOMPARE(m_window->endpoint()->pendingCount(), 0);
    m_ui->loadAddress(QStringLiteral("LOCALHOST"));
    m_ui->click("cmd_TX1");
    QCOMPARE(m_window->endpoint()->pendingCount(), 0);
    QCOMPARE(takeRequests().size(), 2);
}

QTEST_MAIN(TestStationNames)
#include "tst_stationnames.moc"
