#include "fleetendpoint.h"
#include "linkconstants.h"
#include "wine.h"

#include <QTest>
#include <QTimer>
#include <QUdpSocket>

// The fleet's endpoint delivers datagrams one by one, as they came: on
// loopback, against a plain socket of the test that plays a station.
class TestFleetEndpoint : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyDatagramOnceInOrderAndExact();
    void burstLargerThanOneWakeUpIsDeliveredWhole();

private:
    struct Arrival
    {
        int station = -1;
        QByteArray data;
        QHostAddress sender;
        int ticks = 0; // of the event loop, when it came
    };
    void send(const QByteArray &datagram);

    QUdpSocket *m_station = nullptr;
    FleetEndpoint *m_fleet = nullptr;
    int m_index = -1;
    QList<Arrival> m_arrivals;
    int m_ticks = 0;
};

void TestFleetEndpoint::init()
{
    m_station = new QUdpSocket(this);
    QVERIFY(m_station->bind(QHostAddress::LocalHost, 0));
    m_fleet = new FleetEndpoint(this);
    QVERIFY(!m_fleet->bind(0).failed());
    m_index = m_fleet->addStation(QStringLiteral("127.0.0.1"));
    m_arrivals.clear();
    m_ticks = 0;
    connect(m_fleet, &FleetEndpoint::datagramArrived, this,
            [this](int station, QByteArrayView data, const AddressKey &sender) {
                m_arrivals.append(Arrival{station, data.toByteArray(), hostAddress(sender), m_ticks});
            });
}

void TestFleetEndpoint::cleanup()
{
    delete m_fleet;
    delete m_station;
    m_fleet = nullptr;
    m_station = nullptr;
}

void TestFleetEndpoint::send(const QByteArray &datagram)
{
    QCOMPARE(m_station->writeDatagram(datagram, QHostAddress::LocalHost, m_fleet->localPort()),
             qint64(datagram.size()));
}

void TestFleetEndpoint::everyDatagramOnceInOrderAndExact()
{
    // Every byte, an empty one, two of the largest in a row (a read fills its
    // slots and the next takes up where it stopped) and one just past a
    // slot's first part: every byte of the long ones differs from its
    // neighbours, so a datagram read in two pieces must be joined back exactly.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const auto patterned = [](int size, int seed) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 7 + seed) % 251);
        return bytes;
    };
    const QList<QByteArray> sent{"SOH,1",   all, "", patterned(65507, 1), patterned(65507, 2), patterned(2049, 3),
                                 "SOH,last"};
    for (const QByteArray &d : sent)
        send(d);
    QTRY_COMPARE_WITH_TIMEOUT(m_arrivals.size(), sent.size(), 5000);
    QTest::qWait(50);
    QCOMPARE(m_arrivals.size(), sent.size()); // each once
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(m_arrivals[i].data, sent[i]);
        QCOMPARE(m_arrivals[i].station, m_index);
        QCOMPARE(m_arrivals[i].sender.toString(), u"127.0.0.1");
    }
}

void TestFleetEndpoint::burstLargerThanOneWakeUpIsDeliveredWhole()
{
    // More than one wake-up's worth waiting at once: the rest follow without
    // new traffic, and the event loop runs in between.
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [this] { ++m_ticks; });
    tick.start(0);
    const int count = kMaxDatagramsPerWake + kMaxDatagramsPerWake / 2;
    for (int i = 0; i < count; ++i)
        send(QByteArray::number(i));
    QTRY_COMPARE_WITH_TIMEOUT(m_arrivals.size() + qMax<qint64>(0, m_fleet->systemDropCount()), count, 10000);
    if (m_fleet->systemDropCount() > 0)
        QSKIP("the receive buffer here holds less than a wake-up and a half of datagrams");
    for (int i = 0; i < count; ++i)
        QCOMPARE(m_arrivals[i].data.toInt(), i);
    // (Qt's Windows event dispatcher may take socket notices before a zero
    // timer, so there it is not a sign.)
    if (!runningUnderWine())
        QVERIFY2(m_arrivals.last().ticks > m_arrivals.first().ticks,
                 "the whole burst was delivered in one wake-up: the event loop did not run in between");
}

QTEST_GUILESS_MAIN(TestFleetEndpoint)
#include "tst_fleetendpoint.moc"
