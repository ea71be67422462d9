// Measures peer A's exporter on loopback against the station simulator
// playing 1,000 stations, and prints one figure per line:
//   - rounds of 1,000 probes at once, one per station, each over its own
//     HTTP connection: how many were answered (soh_up 1) within their
//     timeout, and probes per second;
//   - the same while 1,000 more connections send what no exporter should
//     keep (a URL of a megabyte, garbage, a huge header, nothing at all),
//     and how many of those the exporter dropped;
//   - 1,024 probes of one station that answers with the largest reply a
//     datagram holds (32,753 fields): how soon after the reply all were
//     answered, and the exporter's resident memory at its peak and after;
//   - the exporter's largest resident memory, from the system's account.
// PEERA_BENCH_PEER_A names another peer_a to measure (an older build, say).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr quint32 kFirstStation = 0x7f000a01; // 127.0.10.1
constexpr int kStations = 1000;
constexpr int kRounds = 3;
constexpr double kProbeTimeoutSeconds = 5;

double residentMiB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

struct Round
{
    int up = 0;
    int answered = 0;
    int closed = 0; // connections that the exporter closed unanswered
    double seconds = 0;
};

// kStations probes at once, each on its own connection.
Round probeAll(quint16 port)
{
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    std::vector<QByteArray> received(kStations);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kStations; ++i) {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, port);
        const QByteArray target = QHostAddress(kFirstStation + quint32(i)).toString().toLatin1();
        client->write("GET /probe?target=" + target + "&timeout=" + QByteArray::number(kProbeTimeoutSeconds)
                      + " HTTP/1.1\r\nHost: bench\r\n\r\n");
        clients.push_back(std::move(client));
    }
    Round round;
    (void)QTest::qWaitFor(
        [&] {
            int done = 0;
            for (int i = 0; i < kStations; ++i) {
                received[i] += clients[size_t(i)]->readAll();
                if (received[i].contains("soh_requests"))
                    ++done;
            }
            return done == kStations;
        },
        int(kProbeTimeoutSeconds * 1000) + 5000);
    round.seconds = double(clock.nsecsElapsed()) / 1e9;
    for (const auto &client : clients) {
        if (client->state() != QAbstractSocket::ConnectedState)
            ++round.closed;
    }
    for (const QByteArray &answer : received) {
        if (answer.contains("soh_requests"))
            ++round.answered;
        if (answer.contains("\nsoh_up 1\n"))
            ++round.up;
    }
    return round;
}

// Connections that send what the exporter must not keep; how many it closed.
std::vector<std::unique_ptr<QTcpSocket>> abuse(quint16 port)
{
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    const QByteArray kinds[] = {"GET /" + QByteArray(1 << 20, 'a') + " HTTP/1.1\r\n\r\n",
                                QByteArray(qsizetype(64) * 1024, '\x01'),
                                "GET /metrics HTTP/1.1\r\nX: " + QByteArray(1 << 20, 'b') + "\r\n\r\n", QByteArray()};
    for (int i = 0; i < kStations; ++i) {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, port);
        client->write(kinds[i % 4]);
        clients.push_back(std::move(client));
    }
    return clients;
}

// Whether received holds an HTTP answer's head and its whole body.
bool wholeAnswer(const QByteArray &received)
{
    const qsizetype end = received.indexOf("\r\n\r\n");
    const qsizetype at = received.indexOf("Content-Length: ");
    if (end < 0 || at < 0)
        return false;
    const qsizetype length = received.mid(at + 16, received.indexOf("\r\n", at) - at - 16).toLongLong();
    return received.size() >= end + 4 + length;
}

struct SharedReply
{
    int answered = 0;
    double seconds = 0; // from the reply to the last answer
    double peakMiB = 0;
    double afterMiB = 0;
};

// kSharers probes of one station at once; the station answers once all are
// under way, with a reply of the largest size.
SharedReply probeOneLargeReply(quint16 port, qint64 exporterPid)
{
    constexpr int kSharers = 1024;
    QUdpSocket station;
    if (!station.bind(QHostAddress(QStringLiteral("127.0.9.1")), 50000))
        return {};
    QByteArray reply = "SOH";
    while (reply.size() + 2 <= 65507)
        reply += ",1";
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < kSharers; ++i) {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, port);
        client->write("GET /probe?target=127.0.9.1&timeout=30 HTTP/1.1\r\nHost: bench\r\n\r\n");
        clients.push_back(std::move(client));
    }
    SharedReply result;
    if (!QTest::qWaitFor([&] { return station.hasPendingDatagrams(); }, 10000))
        return result;
    QTest::qWait(2000); // every probe joins the one request
    const QNetworkDatagram request = station.receiveDatagram();
    QElapsedTimer clock;
    clock.start();
    station.writeDatagram(reply, request.senderAddress(), quint16(request.senderPort()));
    std::vector<QByteArray> received(kSharers);
    (void)QTest::qWaitFor(
        [&] {
            int done = 0;
            for (size_t i = 0; i < received.size(); ++i) {
                received[i] += clients[i]->readAll();
                if (wholeAnswer(received[i]))
                    ++done;
            }
            return done == kSharers;
        },
        60000);
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    for (const QByteArray &answer : received)
        result.answered += wholeAnswer(answer) && answer.contains("\nsoh_up 1\n") ? 1 : 0;
    result.peakMiB = residentMiB(exporterPid, "VmHWM:");
    clients.clear();
    QTest::qWait(2000);
    result.afterMiB = residentMiB(exporterPid, "VmRSS:");
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString stations = QStringLiteral("%1-%2").arg(QHostAddress(kFirstStation).toString(),
                                                         QHostAddress(kFirstStation + kStations - 1).toString());
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(QStringLiteral(STATION_SIMULATOR), {QStringLiteral("--address"), stations});
    QProcess exporter;
    exporter.start(qEnvironmentVariable("PEERA_BENCH_PEER_A", QStringLiteral(PEER_A)),
                   {QStringLiteral("--exporter"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--local-port"),
                    QStringLiteral("0")});
    if (!simulator.waitForStarted() || !exporter.waitForStarted() || !exporter.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the simulator or the exporter did not start\n");
        return 1;
    }
    const QByteArray line = exporter.readAllStandardOutput();
    const qsizetype at = line.indexOf("127.0.0.1:");
    const quint16 port = quint16(line.mid(at + 10, line.indexOf('/', at) - at - 10).toUInt());
    QTest::qWait(500); // the simulator's sockets

    const double startMiB = residentMiB(exporter.processId(), "VmRSS:");
    const SharedReply shared = probeOneLargeReply(port, exporter.processId());
    std::printf("exporter, 1024 probes sharing one reply of 32753 fields: %d answered in full, the last %.2f s after "
                "the reply; resident memory %.1f MiB before, %.1f MiB at its peak, %.1f MiB after\n",
                shared.answered, shared.seconds, startMiB, shared.peakMiB, shared.afterMiB);

    for (int r = 0; r < kRounds; ++r) {
        const Round round = probeAll(port);
        std::printf("exporter, %d probes at once (timeout %.0f s), round %d: %d answered, %d with a reply, "
                    "in %.2f s: %.0f probes/s\n",
                    kStations, kProbeTimeoutSeconds, r + 1, round.answered, round.up, round.seconds,
                    round.answered / round.seconds);
        QTest::qWait(500); // the exporter sees the round's connections close
    }
    std::vector<std::unique_ptr<QTcpSocket>> bad = abuse(port);
    const Round round = probeAll(port);
    QTest::qWait(2000);
    int closed = 0;
    for (const auto &client : bad) {
        if (client->state() != QAbstractSocket::ConnectedState)
            ++closed;
    }
    std::printf("exporter, %d probes at once beside %d abusive connections: %d answered, %d with a reply, in %.2f s; "
                "%d of the abusive connections closed by it, %d probe connections closed\n",
                kStations, kStations, round.answered, round.up, round.seconds, closed, round.closed);
    std::printf("exporter, largest resident memory: %.1f MiB (now %.1f MiB)\n",
                residentMiB(exporter.processId(), "VmHWM:"), residentMiB(exporter.processId(), "VmRSS:"));
    exporter.terminate();
    simulator.terminate();
    exporter.waitForFinished();
    simulator.waitForFinished();
    return 0;
}
