#include "receivepaths.h"
#include "replytext.h"
#include "udpendpoint.h"
#include "wine.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

// The endpoint on loopback, bound to a free port, against a plain socket of
// the test that plays the station; every test runs over each receive path,
// and what arrives is the rows that the receive thread cut.
class TestEndpoint : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();
    void sendLeavesFromBoundPortAndArrivesWhole();
    void everyByteRoundTrips();
    void everyReplyArrivesInOrder();
    void burstLargerThanOneWakeUpIsDeliveredWhole();
    void foreignSenderIsDropped();
    void systemDropsAreCounted();
    void ipv6StationWorks();
    void portAlreadyHeldGivesClearError();
    void unusableAddressSendsNothing_data();
    void unusableAddressSendsNothing();
    void noOtherSocketTakesThePort();
    void aStationThatIsDownStopsNoReading();
    void handlerMayCloseOrDeleteTheEndpoint_data();
    void handlerMayCloseOrDeleteTheEndpoint();
    void receiveThreadStartsAndStops();

private:
    struct Arrival
    {
        QByteArray row;
        QHostAddress sender; // of the last reply of its delivery
    };
    // Collects every delivered row, copied while the signal runs.
    void record(QList<Arrival> &arrivals);
    // Sends a marker reply from the station and waits until its row is
    // delivered: everything sent before it has then been delivered or dropped.
    bool markerDelivered(QList<Arrival> &arrivals);
    static QList<QByteArray> rowsIn(const QList<Arrival> &arrivals);
    QByteArray collectOne(QUdpSocket &socket, quint16 *senderPort = nullptr);

    QUdpSocket *m_station = nullptr;
    UdpEndpoint *m_endpoint = nullptr;
};

void TestEndpoint::initTestCase_data()
{
    addReceivePathRows();
}

void TestEndpoint::init()
{
    QFETCH_GLOBAL(ReceivePath, path);
    m_station = new QUdpSocket(this);
    QVERIFY(m_station->bind(QHostAddress::LocalHost, 0));
    m_endpoint = new UdpEndpoint(path, this);
    QCOMPARE(m_endpoint->receivePath(), path);
    m_endpoint->setRemoteHost(QStringLiteral("127.0.0.1"));
    m_endpoint->setRemotePort(m_station->localPort());
    QVERIFY(m_endpoint->bind(0));
    QVERIFY(m_endpoint->localPort() != 0);
}

void TestEndpoint::cleanup()
{
    delete m_station;
    delete m_endpoint;
    m_station = nullptr;
    m_endpoint = nullptr;
}

void TestEndpoint::record(QList<Arrival> &arrivals)
{
    connect(m_endpoint, &UdpEndpoint::repliesReceived, this, [&arrivals](const ReplyRows &rows) {
        for (qsizetype i = 0; i < rows.rowCount(); ++i)
            arrivals.append(
                Arrival{QByteArray(rows.row(i).data(), rows.row(i).size()), hostAddress(rows.lastSender())});
    });
}

bool TestEndpoint::markerDelivered(QList<Arrival> &arrivals)
{
    m_station->writeDatagram("SOH,marker", QHostAddress::LocalHost, m_endpoint->localPort());
    return QTest::qWaitFor([&] { return !arrivals.isEmpty() && arrivals.last().row == "marker"; }, 5000);
}

namespace {

// The rows a datagram holds by the reply rule, as bytes.
QList<QByteArray> rowsOf(const QByteArray &datagram)
{
    QList<QByteArray> rows;
    for (const QString &row : ReplyText::rows(QString::fromLatin1(datagram), u"SOH"))
        rows.append(row.toLatin1());
    return rows;
}

} // namespace

QList<QByteArray> TestEndpoint::rowsIn(const QList<Arrival> &arrivals)
{
    QList<QByteArray> rows;
    for (const Arrival &arrival : arrivals)
        rows.append(arrival.row);
    return rows;
}

QByteArray TestEndpoint::collectOne(QUdpSocket &socket, quint16 *senderPort)
{
    if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(5000))
        return "<nothing arrived>";
    const QNetworkDatagram datagram = socket.receiveDatagram();
    if (senderPort)
        *senderPort = quint16(datagram.senderPort());
    return datagram.data();
}

void TestEndpoint::sendLeavesFromBoundPortAndArrivesWhole()
{
    QSignalSpy errors(m_endpoint, &UdpEndpoint::errorOccurred);
    QVERIFY(m_endpoint->send("VELKAR_SOH"));
    quint16 from = 0;
    QCOMPARE(collectOne(*m_station, &from), QByteArray("VELKAR_SOH"));
    QCOMPARE(from, m_endpoint->localPort());
    QVERIFY(!m_station->hasPendingDatagrams());
    QCOMPARE(errors.size(), 0);
}

void TestEndpoint::everyByteRoundTrips()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    QVERIFY(m_endpoint->send(all));
    QCOMPARE(collectOne(*m_station), all);

    // Every byte but the comma, which parts rows, comes back in a row.
    QByteArray row = all;
    row.remove(',', 1);
    QList<Arrival> arrivals;
    record(arrivals);
    m_station->writeDatagram("SOH," + row, QHostAddress::LocalHost, m_endpoint->localPort());
    QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), 2, 5000);
    QCOMPARE(rowsIn(arrivals), (QList<QByteArray>{"", row}));
    QCOMPARE(arrivals[1].sender, QHostAddress(QHostAddress::LocalHost)); // written a.b.c.d
    QCOMPARE(arrivals[1].sender.toString(), u"127.0.0.1");
}

void TestEndpoint::everyReplyArrivesInOrder()
{
    QList<Arrival> arrivals;
    record(arrivals);
    // Two of the largest in a row, then a small one: a read fills its slots
    // and the next takes up where it stopped. Every byte of the long ones
    // differs from its neighbours, so that a datagram read in two pieces
    // must be joined back exactly. Datagrams without the tag bring no row.
    const auto patterned = [](int size, int seed) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 7 + seed) % 251);
        bytes.replace(',', '.');
        bytes[0] = 'a';
        bytes[size - 1] = 'z'; // no space at either end to trim
        return bytes;
    };
    const QList<QByteArray> sent{"SOH,1",
                                 "",
                                 "SOH,22",
                                 "no tag " + patterned(1000, 0),
                                 "SOH" + patterned(65504, 1),
                                 "SOH" + patterned(65504, 2),
                                 "SOH" + patterned(2046, 3),
                                 "SOH,333"};
    QList<QByteArray> expected;
    for (const QByteArray &d : sent) {
        m_station->writeDatagram(d, QHostAddress::LocalHost, m_endpoint->localPort());
        expected += rowsOf(d);
    }
    QVERIFY(markerDelivered(arrivals));
    expected += QList<QByteArray>{"", "marker"};
    QCOMPARE(rowsIn(arrivals), expected);
}

void TestEndpoint::burstLargerThanOneWakeUpIsDeliveredWhole()
{
    // Many wake-ups' worth waiting at once: the rest must follow without new
    // traffic, in order. As many as the receive buffer surely holds (a small
    // datagram takes about 1 KiB of it), so that the system drops none.
    const int count = qBound(30, m_endpoint->receiveBufferSize() / 2048, 3000);
    QList<Arrival> arrivals;
    record(arrivals);
    QSignalSpy finished(m_endpoint, &UdpEndpoint::deliveryFinished);
    for (int i = 0; i < count; ++i)
        m_station->writeDatagram("SOH" + QByteArray::number(i), QHostAddress::LocalHost, m_endpoint->localPort());
    QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), count, 10000);
    for (int i = 0; i < count; ++i)
        QCOMPARE(arrivals[i].row.toInt(), i);
    QVERIFY(!finished.isEmpty());
}

void TestEndpoint::foreignSenderIsDropped()
{
    SKIP_UNDER_WINE_LOOPBACK();
    // A socket on another loopback address is not the station.
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    QList<Arrival> arrivals;
    record(arrivals);
    stranger.writeDatagram("SOH,intruder", QHostAddress::LocalHost, m_endpoint->localPort());
    QVERIFY(markerDelivered(arrivals));
    QCOMPARE(rowsIn(arrivals), (QList<QByteArray>{"", "marker"}));
    QTRY_COMPARE_WITH_TIMEOUT(m_endpoint->ignoredCount(), 1, 5000);

    // The same address written as IPv4-mapped IPv6 is the same station.
    m_endpoint->setRemoteHost(QStringLiteral("::ffff:127.0.0.2"));
    stranger.writeDatagram("SOH now welcome", QHostAddress::LocalHost, m_endpoint->localPort());
    QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), 3, 5000);
    QCOMPARE(arrivals[2].row, QByteArray("now welcome"));
    QCOMPARE(arrivals[2].sender.toString(), u"127.0.0.2");
}

void TestEndpoint::systemDropsAreCounted()
{
    if (m_endpoint->systemDropCount() < 0)
        QSKIP("this system does not tell how many datagrams it dropped");
    // More large replies than the receive buffer and the rows waiting for
    // the window hold, sent while the event loop is held up: the system
    // drops some, and says how many.
    QList<Arrival> arrivals;
    record(arrivals);
    const qsizetype size = 60000;
    const int count = int(qMax<qint64>(200, (kReplyHandoffBytes + 3 * qint64(m_endpoint->receiveBufferSize())) / size));
    for (int i = 0; i < count; ++i)
        QCOMPARE(m_station->writeDatagram("SOH" + QByteArray(size - 3, 'd'), QHostAddress::LocalHost,
                                          m_endpoint->localPort()),
                 qint64(size));
    // Every datagram is either delivered or counted as dropped. (No marker
    // here: the full buffer could drop it too.)
    QTRY_COMPARE_WITH_TIMEOUT(arrivals.size() + m_endpoint->systemDropCount(), qint64(count), 5000);
    QVERIFY2(m_endpoint->systemDropCount() > 0, qPrintable(QString::number(m_endpoint->systemDropCount())));
    QVERIFY(arrivals.size() > 0);
    QCOMPARE(m_endpoint->ignoredCount(), 0);
}

void TestEndpoint::ipv6StationWorks()
{
    QUdpSocket station6;
    if (!station6.bind(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback on this machine");
    m_endpoint->setRemoteHost(QStringLiteral("::1"));
    m_endpoint->setRemotePort(station6.localPort());
    QVERIFY(m_endpoint->send("VELKAR_SOH"));
    quint16 from = 0;
    QCOMPARE(collectOne(station6, &from), QByteArray("VELKAR_SOH"));
    QCOMPARE(from, m_endpoint->localPort());

    QList<Arrival> arrivals;
    record(arrivals);
    station6.writeDatagram("SOH6", QHostAddress::LocalHostIPv6, m_endpoint->localPort());
    QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), 1, 5000);
    QCOMPARE(arrivals[0].row, QByteArray("6"));
    QCOMPARE(arrivals[0].sender, QHostAddress(QHostAddress::LocalHostIPv6));
}

void TestEndpoint::portAlreadyHeldGivesClearError()
{
    QFETCH_GLOBAL(ReceivePath, path);
    // Held by another endpoint, and by a plain socket of another program.
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress::AnyIPv4, 0));
    for (const quint16 held : {m_endpoint->localPort(), other.localPort()}) {
        UdpEndpoint second(path);
        QSignalSpy errors(&second, &UdpEndpoint::errorOccurred);
        QVERIFY(!second.bind(held));
        QCOMPARE(errors.size(), 1);
        const QString message = errors.at(0).at(0).toString();
        QVERIFY2(message.contains(QString::number(held)), qPrintable(message));
        QVERIFY2(message.contains(u"in use", Qt::CaseInsensitive), qPrintable(message));
        QVERIFY(!second.isBound());

        // Sending from an unbound endpoint reports the port it asked for, and sends nothing.
        second.setRemoteHost(QStringLiteral("127.0.0.1"));
        second.setRemotePort(m_station->localPort());
        QVERIFY(!second.send("VELKAR_SOH"));
        QCOMPARE(errors.size(), 2);
        const QString atSend = errors.at(1).at(0).toString();
        QVERIFY2(atSend.contains(QStringLiteral("UDP port %1 ").arg(held)), qPrintable(atSend));
    }
    QVERIFY(!m_station->hasPendingDatagrams());
}

void TestEndpoint::unusableAddressSendsNothing_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("empty") << "";
    QTest::newRow("spaces") << "   ";
    QTest::newRow("not a name") << "a b";
    QTest::newRow("too large") << "300.1.2.3";
    QTest::newRow("shorthand") << "127.1";
    QTest::newRow("octal") << "0177.0.0.1";
}

void TestEndpoint::unusableAddressSendsNothing()
{
    QFETCH(QString, host);
    QSignalSpy errors(m_endpoint, &UdpEndpoint::errorOccurred);
    m_endpoint->setRemoteHost(host);
    QCOMPARE(m_endpoint->remoteHost(), host); // kept exactly as given
    QVERIFY(!m_endpoint->send("VELKAR_SOH"));
    QCOMPARE(errors.size(), 1);
    const QString message = errors.at(0).at(0).toString();
    QVERIFY2(message.contains(u"Nothing was sent"), qPrintable(message));
    if (!host.trimmed().isEmpty())
        QVERIFY2(message.contains(host), qPrintable(message));
    QVERIFY(!m_station->hasPendingDatagrams());

    // The endpoint goes on: a good address works again.
    m_endpoint->setRemoteHost(QStringLiteral("127.0.0.1"));
    QVERIFY(m_endpoint->send("VELKAR_SOH"));
    QCOMPARE(collectOne(*m_station), QByteArray("VELKAR_SOH"));
}

void TestEndpoint::noOtherSocketTakesThePort()
{
    // Not even one that asks to share it, or to reuse it (on Windows a socket
    // bound without SO_EXCLUSIVEADDRUSE could be taken over so).
    const quint16 port = m_endpoint->localPort();
    for (const QAbstractSocket::BindMode mode : {QAbstractSocket::BindMode(QAbstractSocket::ShareAddress),
                                                 QAbstractSocket::BindMode(QAbstractSocket::ReuseAddressHint),
                                                 QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint}) {
        QUdpSocket thief;
        QVERIFY(!thief.bind(QHostAddress::AnyIPv4, port, mode));
        QUdpSocket loopbackThief;
        QVERIFY(!loopbackThief.bind(QHostAddress::LocalHost, port, mode));
    }
    QList<Arrival> arrivals;
    record(arrivals);
    QVERIFY(markerDelivered(arrivals)); // still the endpoint's
}

void TestEndpoint::aStationThatIsDownStopsNoReading()
{
    // A request to a port where nothing listens draws an ICMP "port
    // unreachable", which Windows reports on the next read of the socket.
    // Reading goes on all the same.
    quint16 closedPort = 0;
    {
        QUdpSocket gone;
        QVERIFY(gone.bind(QHostAddress::LocalHost, 0));
        closedPort = gone.localPort();
    }
    m_endpoint->setRemotePort(closedPort);
    QSignalSpy errors(m_endpoint, &UdpEndpoint::errorOccurred);
    for (int i = 0; i < 3; ++i)
        QVERIFY(m_endpoint->send("VELKAR_SOH"));
    QList<Arrival> arrivals;
    record(arrivals);
    QVERIFY(markerDelivered(arrivals));
    m_station->writeDatagram("SOH,after", QHostAddress::LocalHost, m_endpoint->localPort());
    QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), 4, 5000);
    QCOMPARE(arrivals.last().row, QByteArray("after"));
    QCOMPARE(errors.size(), 0);
    QVERIFY(m_endpoint->isBound());
}

void TestEndpoint::handlerMayCloseOrDeleteTheEndpoint_data()
{
    QTest::addColumn<bool>("onError"); // else on replies
    QTest::addColumn<bool>("deletes"); // else closes
    QTest::newRow("replies, close") << false << false;
    QTest::newRow("replies, delete") << false << true;
    QTest::newRow("send error, close") << true << false;
    QTest::newRow("send error, delete") << true << true;
}

void TestEndpoint::handlerMayCloseOrDeleteTheEndpoint()
{
    // As EXIT does during a delivery, and as the query does when it ends:
    // the endpoint touches nothing of itself after such a handler.
    QFETCH(bool, onError);
    QFETCH(bool, deletes);
    int handled = 0;
    const auto leave = [&] {
        ++handled;
        if (deletes) {
            delete m_endpoint;
            m_endpoint = nullptr;
        } else {
            m_endpoint->close();
        }
    };
    if (onError) {
        connect(m_endpoint, &UdpEndpoint::errorOccurred, this, leave);
        QVERIFY(!m_endpoint->send(QByteArray(70000, 'x'))); // larger than a datagram can be
        QCOMPARE(handled, 1);
    } else {
        // While rows are handed over and more wait.
        connect(m_endpoint, &UdpEndpoint::repliesReceived, this, leave);
        const quint16 port = m_endpoint->localPort();
        for (int i = 0; i < 200; ++i)
            m_station->writeDatagram("SOH,x", QHostAddress::LocalHost, port);
        QTRY_COMPARE_WITH_TIMEOUT(handled, 1, 5000);
        QTest::qWait(100); // wake-ups more, had the socket stayed open
        QCOMPARE(handled, 1);
    }
    QCOMPARE(m_endpoint == nullptr, deletes);
    if (m_endpoint)
        QVERIFY(!m_endpoint->isBound());
}

void TestEndpoint::receiveThreadStartsAndStops()
{
    QStringList rows;
    qint64 replies = 0;
    connect(m_endpoint, &UdpEndpoint::repliesReceived, this, [&](const ReplyRows &taken) {
        for (qsizetype i = 0; i < taken.rowCount(); ++i)
            rows << taken.row(i);
        replies += taken.replyCount();
    });
    QSignalSpy ignored(m_endpoint, &UdpEndpoint::datagramsIgnored);
    QVERIFY(m_endpoint->isReading());

    // (Wine takes every 127.x sender for 127.0.0.1: there the stranger is not sent.)
    const bool stranger = !runningUnderWine();
    QUdpSocket other;
    quint16 port = m_endpoint->localPort();
    if (stranger) {
        QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        other.writeDatagram("SOH,not the station", QHostAddress::LocalHost, port);
    }
    m_station->writeDatagram("no tag here", QHostAddress::LocalHost, port);
    m_station->writeDatagram(QByteArray("SOH,a, b \xff\0", 11), QHostAddress::LocalHost, port);
    m_station->writeDatagram("SOH", QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(replies, qint64(2), 5000);
    QCOMPARE(rows, (QStringList{"", "a", QString::fromLatin1("b \xff\0", 4)}));
    if (stranger) {
        QTRY_COMPARE_WITH_TIMEOUT(m_endpoint->ignoredCount(), qint64(1), 5000);
        QVERIFY(!ignored.isEmpty());
    }

    // Closed, the thread has ended and nothing more is taken.
    m_endpoint->close();
    QVERIFY(!m_endpoint->isReading());
    m_station->writeDatagram("SOH,late", QHostAddress::LocalHost, port);
    QTest::qWait(100);
    QCOMPARE(replies, qint64(2));

    // Bound again, it reads again.
    QVERIFY(m_endpoint->bind(0));
    QVERIFY(m_endpoint->isReading());
    port = m_endpoint->localPort();
    m_station->writeDatagram("SOH,again", QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(replies, qint64(3), 5000);
    QCOMPARE(rows.last(), u"again");
}

QTEST_GUILESS_MAIN(TestEndpoint)
#include "tst_endpoint.moc"
