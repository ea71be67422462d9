// Measures peer A's exporter on loopback against the station simulator
// playing 10,000 stations, and prints one figure per line:
//   - rounds of 1,000 probes at once, one per station, each over its own
//     HTTP connection: how many were answered (soh_up 1) within their
//     timeout, and probes per second;
//   - the same while 1,000 more connections send what no exporter should
//     keep (a URL of a megabyte, garbage, a huge header, nothing at all),
//     and how many of those the exporter dropped;
//   - 1,024 probes of one station that answers with the largest reply a
//     datagram holds (32,753 fields): how soon after the reply all were
//     answered, and the exporter's resident memory at its peak and after;
//   - a round of probes while another client holds idle connections, as
//     many as the exporter keeps: how many were answered;
//   - a scrape cycle of 10,000 stations, as Prometheus makes it over 500
//     kept-alive connections: the time, and the exporter's CPU time and
//     largest resident memory;
//   - the same cycle while another client keeps that many connections open, each
//     waiting on a probe of a silent station (timeout 60 s, asked again when
//     answered): how many were answered;
//   - a scrape cycle as Prometheus makes it, every 15 s with a 10 s timeout,
//     of 10,000 stations of which 5,000 are silent (a regional outage): a
//     connection each, spread over the interval; how many of the healthy
//     stations were answered, and the connections open at the most;
//   - the exporter's largest resident memory, from the system's account;
//   - first, with a user and password of bcrypt cost 10 (an exporter of its
//     own): how long an authorised scrape of /metrics takes while 32 clients
//     send wrong passwords one after another, the worst and the median of 20.
// PEERA_BENCH_PEER_A names another peer_a to measure (an older build, say);
// PEERA_BENCH_AUTH_ONLY=1 gives the first figure alone; arguments given to the
// benchmark go to the exporter (--max-rate 100000).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <crypt.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr quint32 kFirstStation = 0x7f000a01; // 127.0.10.1
constexpr int kStations = 1000;               // probed at once in a round
constexpr int kCycleStations = 10000;         // probed in a scrape cycle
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
                received[size_t(i)] += clients[size_t(i)]->readAll();
                if (received[size_t(i)].contains("soh_requests"))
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

// The CPU time the process has used, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const long ticks = sysconf(_SC_CLK_TCK);
    return fields.size() > 12 ? double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks) : 0;
}

// Idle connections from another loopback address, held open.
std::vector<std::unique_ptr<QTcpSocket>> holdIdle(quint16 port, int count)
{
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < count; ++i) {
        auto client = std::make_unique<QTcpSocket>();
        client->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
        client->connectToHost(QHostAddress::LocalHost, port);
        clients.push_back(std::move(client));
    }
    (void)QTest::qWaitFor(
        [&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto &client) {
                return client->state() != QAbstractSocket::ConnectingState
                    && client->state() != QAbstractSocket::HostLookupState;
            });
        },
        20000);
    return clients;
}

// Connections from another loopback address, each waiting on a probe of a
// station that never answers, and asking again when answered.
class BusyHolder
{
public:
    BusyHolder(quint16 port, int count)
        : m_port(port)
    {
        m_silent.bind(QHostAddress(QStringLiteral("127.0.20.1")), 50000);
        for (int i = 0; i < count; ++i)
            m_clients.push_back(open());
    }
    int held() const
    {
        return int(std::count_if(m_clients.begin(), m_clients.end(), [](const auto &client) {
            return client->state() == QAbstractSocket::ConnectedState;
        }));
    }

private:
    std::unique_ptr<QTcpSocket> open() const
    {
        auto client = std::make_unique<QTcpSocket>();
        client->bind(QHostAddress(QStringLiteral("127.0.0.3")), 0);
        client->connectToHost(QHostAddress::LocalHost, m_port);
        QTcpSocket *asking = client.get();
        const auto ask = [asking] {
            asking->write("GET /probe?target=127.0.20.1&timeout=60 HTTP/1.1\r\nHost: bench\r\n\r\n");
        };
        QObject::connect(asking, &QTcpSocket::readyRead, asking, [asking, ask] {
            if (asking->readAll().contains("soh_requests"))
                ask();
        });
        ask();
        return client;
    }
    quint16 m_port;
    QUdpSocket m_silent;
    std::vector<std::unique_ptr<QTcpSocket>> m_clients;
};

struct Outage
{
    int healthyUp = 0;
    int silentAnswered = 0;
    int unanswered = 0;
    int mostOpen = 0;
    double seconds = 0;
};

// kCycleStations scrapes spread over 15 s, each on a connection of its own
// with Prometheus' timeout header: the first half of the stations answer,
// the rest (from firstSilent) never do.
Outage scrapeDuringAnOutage(quint16 port, quint32 firstSilent)
{
    constexpr int kHealthy = kCycleStations / 2;
    constexpr double kIntervalMs = 15000;
    std::vector<std::unique_ptr<QTcpSocket>> clients(kCycleStations);
    std::vector<QByteArray> received(kCycleStations);
    std::vector<bool> done(kCycleStations, false);
    Outage outage;
    QElapsedTimer clock;
    clock.start();
    int opened = 0;
    int finished = 0;
    (void)QTest::qWaitFor(
        [&] {
            const double now = double(clock.elapsed());
            while (opened < kCycleStations && double(opened) * kIntervalMs / kCycleStations <= now) {
                const quint32 station =
                    opened < kHealthy ? kFirstStation + quint32(opened) : firstSilent + quint32(opened - kHealthy);
                auto client = std::make_unique<QTcpSocket>();
                client->connectToHost(QHostAddress::LocalHost, port);
                client->write("GET /probe?target=" + QHostAddress(station).toString().toLatin1()
                              + " HTTP/1.1\r\nHost: bench\r\nX-Prometheus-Scrape-Timeout-Seconds: 10\r\n\r\n");
                clients[size_t(opened++)] = std::move(client);
            }
            int open = 0;
            for (int i = 0; i < opened; ++i) {
                if (done[size_t(i)])
                    continue;
                QTcpSocket &client = *clients[size_t(i)];
                received[size_t(i)] += client.readAll();
                if (wholeAnswer(received[size_t(i)])) {
                    done[size_t(i)] = true;
                    ++finished;
                    if (i < kHealthy)
                        outage.healthyUp += received[size_t(i)].contains("\nsoh_up 1\n") ? 1 : 0;
                    else
                        ++outage.silentAnswered;
                    client.abort();
                } else if (client.state() == QAbstractSocket::UnconnectedState) {
                    done[size_t(i)] = true;
                    ++finished;
                } else {
                    ++open;
                }
            }
            outage.mostOpen = std::max(outage.mostOpen, open);
            return finished == kCycleStations;
        },
        40000);
    outage.seconds = double(clock.nsecsElapsed()) / 1e9;
    outage.unanswered = kCycleStations - outage.healthyUp - outage.silentAnswered;
    return outage;
}

struct Cycle
{
    int answered = 0;
    int up = 0;
    double seconds = 0;
    double cpu = 0;
};

// kCycleStations probes over kConnections kept-alive connections, each
// asking its next station once its last answer came, as Prometheus does.
Cycle scrapeCycle(quint16 port, qint64 exporterPid)
{
    constexpr int kConnections = 500;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    std::vector<QByteArray> received(kConnections);
    std::vector<int> next(kConnections);
    Cycle cycle;
    const auto ask = [&](int c) {
        const QByteArray target = QHostAddress(kFirstStation + quint32(next[size_t(c)])).toString().toLatin1();
        next[size_t(c)] += kConnections;
        clients[size_t(c)]->write("GET /probe?target=" + target + "&timeout=" + QByteArray::number(kProbeTimeoutSeconds)
                                  + " HTTP/1.1\r\nHost: bench\r\n\r\n");
    };
    const double cpuBefore = cpuSeconds(exporterPid);
    QElapsedTimer clock;
    clock.start();
    for (int c = 0; c < kConnections; ++c) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, port);
        next[size_t(c)] = c;
        ask(c);
    }
    (void)QTest::qWaitFor(
        [&] {
            for (int c = 0; c < kConnections; ++c) {
                QByteArray &in = received[size_t(c)];
                in += clients[size_t(c)]->readAll();
                while (wholeAnswer(in)) {
                    const qsizetype end = in.indexOf("\r\n\r\n");
                    const qsizetype at = in.indexOf("Content-Length: ");
                    const qsizetype length = in.mid(at + 16, in.indexOf("\r\n", at) - at - 16).toLongLong();
                    ++cycle.answered;
                    cycle.up += in.left(end + 4 + length).contains("\nsoh_up 1\n") ? 1 : 0;
                    in.remove(0, end + 4 + length);
                    if (next[size_t(c)] < kCycleStations)
                        ask(c);
                }
            }
            return cycle.answered >= kCycleStations;
        },
        120000);
    cycle.seconds = double(clock.nsecsElapsed()) / 1e9;
    cycle.cpu = cpuSeconds(exporterPid) - cpuBefore;
    return cycle;
}

struct UnderAttack
{
    int answered = 0;
    double worstMs = 0;
    double medianMs = 0;
    int wrongAnswered = 0; // answers to the wrong passwords meanwhile
};

// The port an exporter started as peer_a --exporter says it listens on; 0 if it did not.
quint16 exporterPort(QProcess &exporter)
{
    if (!exporter.waitForStarted() || !exporter.waitForReadyRead(10000))
        return 0;
    const QByteArray line = exporter.readAllStandardOutput();
    const qsizetype at = line.indexOf("127.0.0.1:");
    return at < 0 ? 0 : quint16(line.mid(at + 10, line.indexOf('/', at) - at - 10).toUInt());
}

UnderAttack authorisedScrapesUnderAttack(const QString &peerA)
{
    UnderAttack result;
    QTemporaryDir folder;
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    if (!folder.isValid() || !crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt))
        return result;
    const QByteArray hash = crypt_r("bench password", salt, &data);
    QFile config(folder.filePath(QStringLiteral("web.yml")));
    if (!config.open(QIODevice::WriteOnly) || config.write("basic_auth_users:\n  bench: " + hash + "\n") <= 0)
        return result;
    config.close();
    QProcess exporter;
    exporter.start(peerA,
                   {QStringLiteral("--exporter"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--local-port"),
                    QStringLiteral("0"), QStringLiteral("--web-config"), config.fileName()});
    const quint16 port = exporterPort(exporter);
    if (port == 0)
        return result;
    const QByteArray good = "GET /metrics HTTP/1.1\r\nHost: bench\r\nAuthorization: Basic "
        + QByteArray("bench:bench password").toBase64() + "\r\n\r\n";
    QTcpSocket scraper;
    scraper.connectToHost(QHostAddress::LocalHost, port);
    QByteArray in;
    // Waits on the answer itself, not in steps of a poll: the figure is in milliseconds.
    const auto scrape = [&] {
        scraper.write(good);
        in.clear();
        QEventLoop loop;
        const QMetaObject::Connection read = QObject::connect(&scraper, &QTcpSocket::readyRead, &loop, [&] {
            in += scraper.readAll();
            if (wholeAnswer(in))
                loop.quit();
        });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(read);
        return wholeAnswer(in);
    };
    if (!scrape()) // the right password, remembered from now on
        return result;

    constexpr int kAttackers = 32;
    std::vector<std::unique_ptr<QTcpSocket>> attackers;
    std::vector<QByteArray> received(kAttackers);
    int guess = 0;
    const auto attack = [&](size_t a) {
        attackers[a]->write("GET /metrics HTTP/1.1\r\nHost: bench\r\nAuthorization: Basic "
                            + ("bench:guess " + QByteArray::number(++guess)).toBase64() + "\r\n\r\n");
    };
    for (int a = 0; a < kAttackers; ++a) {
        attackers.push_back(std::make_unique<QTcpSocket>());
        attackers.back()->bind(QHostAddress(quint32(0x7f001e01 + a)), 0); // 127.0.30.x: 32 clients
        attackers.back()->connectToHost(QHostAddress::LocalHost, port);
        attack(size_t(a));
    }
    // Each attacker sends its next guess once the last is answered.
    QObject keep;
    for (size_t a = 0; a < attackers.size(); ++a) {
        QObject::connect(attackers[a].get(), &QTcpSocket::readyRead, &keep, [&, a] {
            received[a] += attackers[a]->readAll();
            while (wholeAnswer(received[a])) {
                const qsizetype end = received[a].indexOf("\r\n\r\n");
                const qsizetype at = received[a].indexOf("Content-Length: ");
                received[a].remove(
                    0, end + 4 + received[a].mid(at + 16, received[a].indexOf("\r\n", at) - at - 16).toLongLong());
                ++result.wrongAnswered;
                attack(a);
            }
        });
    }
    QTest::qWait(500); // the guesses are being checked
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (scrape())
            ++result.answered;
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        QTest::qWait(50);
    }
    std::sort(times.begin(), times.end());
    result.worstMs = times.back();
    result.medianMs = times[times.size() / 2];
    exporter.terminate();
    exporter.waitForFinished();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    // A connection a scrape: thousands at once, here and in the exporter.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    QCoreApplication app(argc, argv);
    const QString peerA = qEnvironmentVariable("PEERA_BENCH_PEER_A", QStringLiteral(PEER_A));
    const UnderAttack attacked = authorisedScrapesUnderAttack(peerA);
    std::printf(
        "exporter, an authorised scrape of /metrics while 32 clients send wrong passwords (bcrypt cost 10): "
        "%d of 20 answered, the worst in %.1f ms, the median in %.1f ms; %d wrong passwords answered meanwhile\n",
        attacked.answered, attacked.worstMs, attacked.medianMs, attacked.wrongAnswered);
    std::fflush(stdout);
    if (qEnvironmentVariableIntValue("PEERA_BENCH_AUTH_ONLY") == 1)
        return 0;
    const QString stations = QStringLiteral("%1-%2").arg(QHostAddress(kFirstStation).toString(),
                                                         QHostAddress(kFirstStation + kCycleStations - 1).toString());
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(QStringLiteral(STATION_SIMULATOR), {QStringLiteral("--address"), stations});
    QProcess exporter;
    // The open files the packaged unit gives it (LimitNOFILE=8192), which
    // set how many connections it keeps.
    exporter.setChildProcessModifier([] {
        const rlimit unit{8192, 8192};
        setrlimit(RLIMIT_NOFILE, &unit);
    });
    exporter.start(peerA,
                   QStringList{QStringLiteral("--exporter"), QStringLiteral("127.0.0.1:0"),
                               QStringLiteral("--local-port"), QStringLiteral("0")}
                       + QCoreApplication::arguments().mid(1));
    if (!simulator.waitForReadyRead(60000) || !exporter.waitForStarted() || !exporter.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the simulator or the exporter did not start\n");
        return 1;
    }
    const QByteArray line = exporter.readAllStandardOutput();
    const qsizetype at = line.indexOf("127.0.0.1:");
    const quint16 port = quint16(line.mid(at + 10, line.indexOf('/', at) - at - 10).toUInt());
    QTest::qWait(500); // the simulator's sockets
    // All the connections it keeps, as its metrics say (2,048 before it
    // followed its open files).
    int kept = 2048;
    {
        QTcpSocket ask;
        ask.connectToHost(QHostAddress::LocalHost, port);
        ask.write("GET /metrics HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n");
        QByteArray metrics;
        (void)QTest::qWaitFor(
            [&] {
                metrics += ask.readAll();
                return ask.state() == QAbstractSocket::UnconnectedState;
            },
            5000);
        const QByteArray name = "\nsoh_exporter_connections_max ";
        const qsizetype found = metrics.indexOf(name);
        if (found >= 0)
            kept = metrics.mid(found + name.size(), metrics.indexOf('\n', found + 1) - found - name.size()).toInt();
    }
    std::printf("exporter, with the packaged unit's 8192 open files: %d connections kept at most\n", kept);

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
    bad.clear();
    QTest::qWait(1000);
    {
        const std::vector<std::unique_ptr<QTcpSocket>> idle = holdIdle(port, kept);
        const Round fair = probeAll(port);
        int held = 0;
        for (const auto &client : idle)
            held += client->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        std::printf("exporter, %d probes at once while another client holds %d idle connections: %d answered, "
                    "%d with a reply, in %.2f s; %d idle connections still held\n",
                    kStations, kept, fair.answered, fair.up, fair.seconds, held);
    }
    QTest::qWait(1000);
    const Cycle cycle = scrapeCycle(port, exporter.processId());
    std::printf("exporter, a scrape cycle of %d stations over 500 kept-alive connections: %d answered, %d with a "
                "reply, in %.2f s; exporter CPU %.2f s\n",
                kCycleStations, cycle.answered, cycle.up, cycle.seconds, cycle.cpu);
    {
        BusyHolder holder(port, kept);
        QTest::qWait(3000); // all its probes under way
        const int before = holder.held();
        const Cycle beside = scrapeCycle(port, exporter.processId());
        std::printf("exporter, the same cycle while another client keeps %d connections busy on a silent station: "
                    "%d answered, %d with a reply, in %.2f s; that client held %d connections, then %d\n",
                    kept, beside.answered, beside.up, beside.seconds, before, holder.held());
    }
    {
        constexpr quint32 kFirstSilent = 0x7f003c01; // 127.0.60.1
        QProcess silent;
        silent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString range = QStringLiteral("%1-%2").arg(
            QHostAddress(kFirstSilent).toString(), QHostAddress(kFirstSilent + kCycleStations / 2 - 1).toString());
        silent.start(QStringLiteral(STATION_SIMULATOR),
                     {QStringLiteral("--address"), range, QStringLiteral("--silent"), range});
        if (silent.waitForReadyRead(60000)) {
            QTest::qWait(3000); // the busy holder's connections gone
            const Outage outage = scrapeDuringAnOutage(port, kFirstSilent);
            std::printf("exporter, a scrape cycle of %d stations as Prometheus makes it (every 15 s, timeout 10 s), "
                        "%d of them silent: %d of the %d healthy answered with a reply, %d silent ones answered, %d "
                        "not answered, %d connections open at the most, in %.2f s\n",
                        kCycleStations, kCycleStations / 2, outage.healthyUp, kCycleStations / 2, outage.silentAnswered,
                        outage.unanswered, outage.mostOpen, outage.seconds);
        }
        silent.kill();
        silent.waitForFinished();
    }
    std::printf("exporter, largest resident memory: %.1f MiB (now %.1f MiB)\n",
                residentMiB(exporter.processId(), "VmHWM:"), residentMiB(exporter.processId(), "VmRSS:"));
    exporter.terminate();
    simulator.terminate();
    exporter.waitForFinished();
    simulator.waitForFinished();
    return 0;
}
