/*
 * Runs the simulator program as a child process and judges it from outside, by its replies over
 * loopback UDP, its output and its exit code. Tests that send requests wait for the ready line
 * first, since the ports are not known to be open before it. The flood and the bad options are
 * judged once the process has ended by itself. Each test starts its own process, so no state
 * passes between tests.
 */
#include <QElapsedTimer>
#include <QHash>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QUdpSocket>

#include "wine.h"

// The station simulator on a free port: it answers requests, shrugs off
// anything else, and its flood stops at the count it was given.
class TestSimulator : public QObject
{
    Q_OBJECT
private slots:
    void answersRequestsAndIgnoresTheRest();
    void floodSendsExactlyN();
    void manyStationsEachAnswerFromTheirOwnAddress();
    void refusesBadOptions_data();
    void refusesBadOptions();
};

void TestSimulator::answersRequestsAndIgnoresTheRest()
{
    QProcess simulator;
    // A failed QVERIFY or QCOMPARE returns from the function at once, so the kill sits in a guard
    // that runs on each way out. Declared after the process, it runs before the QProcess is
    // destroyed.
    auto stop = qScopeGuard([&] {
        simulator.kill();
        simulator.waitForFinished(5000);
    });
    // Port 0 leaves the choice to the system, so the number has to be read from the ready line
    // below.
    simulator.start(QStringLiteral(STATION_SIMULATOR), {"--port", "0", "--replies", "3"});
    QVERIFY(simulator.waitForReadyRead(5000));
    const QRegularExpressionMatch ready =
        QRegularExpression(QStringLiteral("listening on 127.0.0.1 port (\\d+)")).match(simulator.readLine());
    QVERIFY(ready.hasMatch());
    const auto port = quint16(ready.captured(1).toUInt());

    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    // Near misses of the request, and two extremes: an empty datagram and 65507 bytes, the most
    // UDP carries over IPv4 (65535 less 28 of headers). The last one gives its length, 10, or
    // QByteArray would stop at the NUL.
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
    // Each read empties the process's buffer, so the text is gathered in log while the macro
    // retries, and a word split over two reads still counts. Five junk datagrams and the marker
    // make 6.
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
    // Bound before the flood starts, so that the datagrams queue here while the test waits for the
    // process to end.
    QVERIFY(sink.bind(QHostAddress::LocalHost, 0));
    QProcess simulator;
    simulator.start(QStringLiteral(STATION_SIMULATOR),
                    {"--flood", "200", "--to-port", QString::number(sink.localPort())});
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitCode(), 0);
    QCOMPARE(simulator.readAllStandardOutput().trimmed(), QByteArray("sent 200"));
    int received = 0;
    // Reads on until 200 ms pass with nothing new, so that a datagram beyond the 200th would be
    // counted too.
    while (sink.hasPendingDatagrams() || sink.waitForReadyRead(200)) {
        QVERIFY(sink.receiveDatagram().data().startsWith("SOH,"));
        ++received;
    }
    QCOMPARE(received, 200);
}

void TestSimulator::manyStationsEachAnswerFromTheirOwnAddress()
{
    SKIP_UNDER_WINE_LOOPBACK();
    // Four stations: .1 healthy, .2 silent, .3 with a low battery, .4 failed.
    QProcess simulator;
    auto stop = qScopeGuard([&] {
        simulator.kill();
        simulator.waitForFinished(5000);
    });
    simulator.start(QStringLiteral(STATION_SIMULATOR),
                    {"--address", "127.0.5.1-127.0.5.4", "--silent", "127.0.5.2", "--low-battery", "127.0.5.3",
                     "--failed", "127.0.5.4"});
    QVERIFY(simulator.waitForReadyRead(5000));
    const QByteArray ready = simulator.readLine();
    QVERIFY2(ready.startsWith("station simulator listening on 4 addresses from 127.0.5.1 port 50000"),
             ready.constData());

    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    for (int n = 1; n <= 4; ++n)
        peer.writeDatagram("VELKAR_SOH", QHostAddress(QStringLiteral("127.0.5.%1").arg(n)), 50000);
    QHash<QString, QStringList> replies; // by sender
    QElapsedTimer clock;
    clock.start();
    // Three of the four should answer; on a timeout the size check further down fails. A second
    // reply from one sender replaces its first, so the size counts senders.
    while (replies.size() < 3 && clock.elapsed() < 5000) {
        if (!peer.waitForReadyRead(200))
            continue;
        while (peer.hasPendingDatagrams()) {
            const QNetworkDatagram reply = peer.receiveDatagram();
            replies.insert(reply.senderAddress().toString(), QString::fromLatin1(reply.data()).split(u','));
        }
    }
    // The silent one has had its time once one more request, sent now, is
    // answered: its own request waited beside those already answered, and the
    // simulator's event loop serves every socket that is ready on each turn,
    // so a reply of its would have come first.
    peer.writeDatagram("VELKAR_SOH", QHostAddress(QStringLiteral("127.0.5.1")), 50000);
    bool marker = false;
    while (!marker && peer.waitForReadyRead(5000)) {
        while (peer.hasPendingDatagrams()) {
            const QNetworkDatagram reply = peer.receiveDatagram();
            marker = reply.senderAddress() == QHostAddress(QStringLiteral("127.0.5.1"));
            replies.insert(reply.senderAddress().toString(), QString::fromLatin1(reply.data()).split(u','));
        }
    }
    QVERIFY(marker);
    QCOMPARE(replies.keys().size(), 3);
    QVERIFY(!replies.contains(QStringLiteral("127.0.5.2")));
    const auto volts = [&](const char *from) {
        return replies.value(QString::fromLatin1(from)).value(4).chopped(1).toDouble();
    };
    QVERIFY2(volts("127.0.5.1") >= 11.5, qPrintable(replies.value(QStringLiteral("127.0.5.1")).join(u',')));
    // The lower bound keeps a field that could not be converted, and so reads 0, from passing as a
    // low battery.
    QVERIFY2(volts("127.0.5.3") > 10 && volts("127.0.5.3") < 11.5,
             qPrintable(replies.value(QStringLiteral("127.0.5.3")).join(u',')));
    QCOMPARE(replies.value(QStringLiteral("127.0.5.1")).last(), u"OK");
    QCOMPARE(replies.value(QStringLiteral("127.0.5.4")).last(), u"FAIL");
}

void TestSimulator::refusesBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("flood off loopback") << QStringList{"--flood", "5", "--to-address", "192.0.2.1"};
    QTest::newRow("flood too large") << QStringList{"--flood", "1000000000000"};
    QTest::newRow("no number") << QStringList{"--replies", "many"};
    // Cut to 16 bits, 70000 would pass as port 4464.
    QTest::newRow("bad port") << QStringList{"--port", "70000"};
    QTest::newRow("bad address") << QStringList{"--address", "nowhere"};
    QTest::newRow("range the wrong way") << QStringList{"--address", "127.0.5.9-127.0.5.1"};
    QTest::newRow("range of IPv6") << QStringList{"--address", "::1-::2"};
    // 131072 addresses, all loopback and in rising order, so only the length is left to refuse.
    QTest::newRow("range too long") << QStringList{"--address", "127.0.0.1-127.2.0.0"};
    QTest::newRow("bad silent list") << QStringList{"--address", "127.0.5.1", "--silent", "nowhere"};
}

void TestSimulator::refusesBadOptions()
{
    QFETCH(QStringList, arguments);
    QProcess simulator;
    simulator.start(QStringLiteral(STATION_SIMULATOR), arguments);
    // Options wrongly accepted show as a simulator still running after 5 s or as an exit code
    // other than 2.
    QVERIFY(simulator.waitForFinished(5000));
    QCOMPARE(simulator.exitCode(), 2);
    QVERIFY(!simulator.readAllStandardError().isEmpty());
}

QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
