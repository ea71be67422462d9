#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QUdpSocket>

// The station simulator on a free port: it answers requests, shrugs off
// anything else, and its flood stops at the count it was given.
class TestSimulator : public QObject
{
    Q_OBJECT
private slots:
    void answersRequestsAndIgnoresTheRest();
    void floodSendsExactlyN();
    void refusesBadOptions_data();
    void refusesBadOptions();
};

void TestSimulator::answersRequestsAndIgnoresTheRest()
{
    QProcess simulator;
    auto stop = qScopeGuard([&] {
        simulator.kill();
        simulator.waitForFinished(5000);
    });
    simulator.start(QStringLiteral(STATION_SIMULATOR), {"--port", "0", "--replies", "3"});
    QVERIFY(simulator.waitForReadyRead(5000));
    const QRegularExpressionMatch ready =
        QRegularExpression(QStringLiteral("listening on 127.0.0.1 port (\\d+)")).match(simulator.readLine());
    QVERIFY(ready.hasMatch());
    const auto port = quint16(ready.captured(1).toUInt());

    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    const QList<QByteArray> junk{"", "VELKAR_SOHX", "velkar_soh", QByteArray(65507, '\xff'),
                                 QByteArray("VELKAR\0SOH", 10)};
    for (const QByteArray &datagram : junk)
        peer.writeDatagram(datagram, QHostAddress::LocalHost, port);
    peer.writeDatagram("VELKAR_SOH", QHostAddress::LocalHost, port);
    // The simulator takes datagrams in order: once it has ignored this last
    // one, every reply it made is waiting on the peer's socket (on loopback a
    // datagram is queued before its send returns).
    peer.writeDatagram("marker", QHostAddress::LocalHost, port);
    QByteArray log;
    QTRY_COMPARE_WITH_TIMEOUT((log += simulator.readAllStandardError()).count("ignored"), qsizetype(junk.size() + 1),
                              10000);

    QList<QByteArray> replies;
    while (peer.hasPendingDatagrams())
        replies.append(peer.receiveDatagram().data());
    QCOMPARE(replies.size(), 3);
    for (const QByteArray &reply : replies) {
        QVERIFY2(reply.startsWith("SOH,"), reply.constData());
        QVERIFY2(reply.count(',') >= 9, reply.constData());
    }
    QVERIFY(replies[0] != replies[1]); // the readings move on
    QCOMPARE(simulator.state(), QProcess::Running);
}

void TestSimulator::floodSendsExactlyN()
{
    QUdpSocket sink;
    QVERIFY(sink.bind(QHostAddress::LocalHost, 0));
    QProcess simulator;
    simulator.start(QStringLiteral(STATION_SIMULATOR),
                    {"--flood", "200", "--to-port", QString::number(sink.localPort())});
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitCode(), 0);
    QCOMPARE(simulator.readAllStandardOutput().trimmed(), QByteArray("sent 200"));
    int received = 0;
    while (sink.hasPendingDatagrams() || sink.waitForReadyRead(200)) {
        QVERIFY(sink.receiveDatagram().data().startsWith("SOH,"));
        ++received;
    }
    QCOMPARE(received, 200);
}

void TestSimulator::refusesBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("flood off loopback") << QStringList{"--flood", "5", "--to-address", "192.0.2.1"};
    QTest::newRow("flood too large") << QStringList{"--flood", "1000000000000"};
    QTest::newRow("no number") << QStringList{"--replies", "many"};
    QTest::newRow("bad port") << QStringList{"--port", "70000"};
    QTest::newRow("bad address") << QStringList{"--address", "nowhere"};
}

void TestSimulator::refusesBadOptions()
{
    QFETCH(QStringList, arguments);
    QProcess simulator;
    simulator.start(QStringLiteral(STATION_SIMULATOR), arguments);
    QVERIFY(simulator.waitForFinished(5000));
    QCOMPARE(simulator.exitCode(), 2);
    QVERIFY(!simulator.readAllStandardError().isEmpty());
}

QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
