#include "udpendpoint.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

// The endpoint on loopback, bound to a free port, against a plain socket of
// the test that plays the station.
class TestEndpoint : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void sendLeavesFromBoundPortAndArrivesWhole();
    void everyByteRoundTrips();
    void dataArrivalOncePerDatagramInOrder();
    void burstLargerThanOneWakeUpIsDeliveredWhole();
    void foreignSenderIsDropped();
    void ipv6StationWorks();
    void portAlreadyHeldGivesClearError();
    void unusableAddressSendsNothing_data();
    void unusableAddressSendsNothing();
    void getDataOutsideArrivalIsEmpty();

private:
    QByteArray collectOne(QUdpSocket &socket, quint16 *senderPort = nullptr);

    QUdpSocket *m_station = nullptr;
    UdpEndpoint *m_endpoint = nullptr;
};

void TestEndpoint::init()
{
    delete m_station;
    delete m_endpoint;
    m_station = new QUdpSocket(this);
    QVERIFY(m_station->bind(QHostAddress::LocalHost, 0));
    m_endpoint = new UdpEndpoint(this);
    m_endpoint->setRemoteHost(QStringLiteral("127.0.0.1"));
    m_endpoint->setRemotePort(m_station->localPort());
    QVERIFY(m_endpoint->Bind(0));
    QVERIFY(m_endpoint->localPort() != 0);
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
    QVERIFY(m_endpoint->SendData(QStringLiteral("VELKAR_SOH")));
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
    QVERIFY(m_endpoint->SendData(QString::fromLatin1(all)));
    QCOMPARE(collectOne(*m_station), all);

    QString received;
    connect(m_endpoint, &UdpEndpoint::DataArrival, this, [&] { m_endpoint->GetData(received); });
    m_station->writeDatagram(all, QHostAddress::LocalHost, m_endpoint->localPort());
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 256, 5000);
    QCOMPARE(received.toLatin1(), all);
    for (int b = 0; b < 256; ++b)
        QCOMPARE(received.at(b).unicode(), ushort(b));
}

void TestEndpoint::dataArrivalOncePerDatagramInOrder()
{
    QStringList received;
    QList<qint64> sizes;
    connect(m_endpoint, &UdpEndpoint::DataArrival, this, [&](qint64 bytes) {
        QString data;
        QVERIFY(m_endpoint->GetData(data));
        received.append(data);
        sizes.append(bytes);
    });
    const QList<QByteArray> sent{"SOH,1", "", "SOH,22", QByteArray(1000, 'x')};
    for (const QByteArray &d : sent)
        m_station->writeDatagram(d, QHostAddress::LocalHost, m_endpoint->localPort());
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), sent.size(), 5000);
    QTest::qWait(50);
    QCOMPARE(received.size(), sent.size()); // no extra raise
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(received[i].toLatin1(), sent[i]);
        QCOMPARE(sizes[i], sent[i].size());
    }
}

void TestEndpoint::burstLargerThanOneWakeUpIsDeliveredWhole()
{
    // Many wake-ups' worth waiting at once: the rest must follow without new
    // traffic, and every wake-up must leave the event loop free in between.
    m_endpoint->setMaxDatagramsPerWake(7);
    const int count = 300;
    QList<int> received;
    QSignalSpy finished(m_endpoint, &UdpEndpoint::deliveryFinished);
    connect(m_endpoint, &UdpEndpoint::DataArrival, this, [&] {
        QString data;
        m_endpoint->GetData(data);
        received.append(data.toInt());
    });
    for (int i = 0; i < count; ++i)
        m_station->writeDatagram(QByteArray::number(i), QHostAddress::LocalHost, m_endpoint->localPort());
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), count, 10000);
    for (int i = 0; i < count; ++i)
        QCOMPARE(received[i], i);
    QVERIFY2(finished.size() >= count / 7, qPrintable(QString::number(finished.size())));
}

void TestEndpoint::foreignSenderIsDropped()
{
    // A socket on another loopback address is not the station.
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    QSignalSpy arrivals(m_endpoint, &UdpEndpoint::DataArrival);
    stranger.writeDatagram("SOH,intruder", QHostAddress::LocalHost, m_endpoint->localPort());
    m_station->writeDatagram("SOH,station", QHostAddress::LocalHost, m_endpoint->localPort());
    QVERIFY(arrivals.wait(5000));
    QTest::qWait(50);
    QCOMPARE(arrivals.size(), 1);

    // The same address written as IPv4-mapped IPv6 is the same station.
    m_endpoint->setRemoteHost(QStringLiteral("::ffff:127.0.0.2"));
    stranger.writeDatagram("SOH,now welcome", QHostAddress::LocalHost, m_endpoint->localPort());
    QVERIFY(arrivals.wait(5000));
    QCOMPARE(arrivals.size(), 2);
}

void TestEndpoint::ipv6StationWorks()
{
    QUdpSocket station6;
    if (!station6.bind(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback on this machine");
    m_endpoint->setRemoteHost(QStringLiteral("::1"));
    m_endpoint->setRemotePort(station6.localPort());
    QVERIFY(m_endpoint->SendData(QStringLiteral("VELKAR_SOH")));
    quint16 from = 0;
    QCOMPARE(collectOne(station6, &from), QByteArray("VELKAR_SOH"));
    QCOMPARE(from, m_endpoint->localPort());

    QSignalSpy arrivals(m_endpoint, &UdpEndpoint::DataArrival);
    station6.writeDatagram("SOH,6", QHostAddress::LocalHostIPv6, m_endpoint->localPort());
    QVERIFY(arrivals.wait(5000));
}

void TestEndpoint::portAlreadyHeldGivesClearError()
{
    // Held by another endpoint, and by a plain socket of another program.
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress::AnyIPv4, 0));
    for (const quint16 held : {m_endpoint->localPort(), other.localPort()}) {
        UdpEndpoint second;
        QSignalSpy errors(&second, &UdpEndpoint::errorOccurred);
        QVERIFY(!second.Bind(held));
        QCOMPARE(errors.size(), 1);
        const QString message = errors.at(0).at(0).toString();
        QVERIFY2(message.contains(QString::number(held)), qPrintable(message));
        QVERIFY2(message.contains(u"in use", Qt::CaseInsensitive), qPrintable(message));
        QVERIFY(!second.isBound());

        // Sending from an unbound endpoint reports, and sends nothing.
        second.setRemoteHost(QStringLiteral("127.0.0.1"));
        second.setRemotePort(m_station->localPort());
        QVERIFY(!second.SendData(QStringLiteral("VELKAR_SOH")));
        QCOMPARE(errors.size(), 2);
    }
    QVERIFY(!m_station->waitForReadyRead(100));
}

void TestEndpoint::unusableAddressSendsNothing_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("empty") << "";
    QTest::newRow("spaces") << "   ";
    QTest::newRow("name") << "abc";
    QTest::newRow("too large") << "300.1.2.3";
    QTest::newRow("shorthand") << "127.1";
    QTest::newRow("octal") << "0177.0.0.1";
}

void TestEndpoint::unusableAddressSendsNothing()
{
    QFETCH(QString, host);
    QSignalSpy errors(m_endpoint, &UdpEndpoint::errorOccurred);
    m_endpoint->setRemoteHost(host);
    QCOMPARE(m_endpoint->RemoteHost(), host); // kept exactly as given
    QVERIFY(!m_endpoint->SendData(QStringLiteral("VELKAR_SOH")));
    QCOMPARE(errors.size(), 1);
    const QString message = errors.at(0).at(0).toString();
    QVERIFY2(message.contains(u"Nothing was sent"), qPrintable(message));
    if (!host.trimmed().isEmpty())
        QVERIFY2(message.contains(host), qPrintable(message));
    QVERIFY(!m_station->waitForReadyRead(100));

    // The endpoint goes on: a good address works again.
    m_endpoint->setRemoteHost(QStringLiteral("127.0.0.1"));
    QVERIFY(m_endpoint->SendData(QStringLiteral("VELKAR_SOH")));
    QCOMPARE(collectOne(*m_station), QByteArray("VELKAR_SOH"));
}

void TestEndpoint::getDataOutsideArrivalIsEmpty()
{
    QString data = QStringLiteral("old");
    QVERIFY(!m_endpoint->GetData(data));
    QVERIFY(data.isEmpty());
}

QTEST_GUILESS_MAIN(TestEndpoint)
#include "tst_endpoint.moc"
