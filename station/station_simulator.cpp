// A stand-in for a field station on this machine: answers every SOH request
// with a state-of-health record, or floods a port with records for tests and
// benchmarks.

#include "addresslist.h"
#include "linkconstants.h"
#include "simulatedstation.h"
#include "sohrecord.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

#ifdef Q_OS_LINUX
#include "socketaddress.h"

#include <sys/socket.h>
#include <sys/uio.h>
#endif

namespace {

constexpr qint64 kMaxReplies = 1'000'000;
constexpr qint64 kMaxFlood = 100'000'000;

// Sends records pool[first..first+count) (cycling) to target; returns how
// many went out.
qint64 sendBurst(QUdpSocket &socket, const QHostAddress &target, quint16 port, const std::vector<QByteArray> &pool,
                 qint64 first, qint64 count)
{
#ifdef Q_OS_LINUX
    // One system call for the whole burst.
    sockaddr_storage to;
    const socklen_t toLength = socket.localAddress().protocol() == QAbstractSocket::IPv4Protocol
        ? toSocketAddress(target, port, AF_INET, to)
        : 0;
    if (toLength > 0) {
        mmsghdr headers[64];
        iovec iov[64];
        const int n = int(std::min<qint64>(count, 64));
        for (int i = 0; i < n; ++i) {
            const QByteArray &r = pool[size_t((first + i) % qint64(pool.size()))];
            iov[i] = iovec{const_cast<char *>(r.constData()), size_t(r.size())};
            headers[i] = mmsghdr{};
            headers[i].msg_hdr.msg_name = &to;
            headers[i].msg_hdr.msg_namelen = toLength;
            headers[i].msg_hdr.msg_iov = &iov[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = ::sendmmsg(int(socket.socketDescriptor()), headers, unsigned(n), 0);
        return sent < 0 ? 0 : sent;
    }
#endif
    qint64 sent = 0;
    for (; sent < count; ++sent) {
        const QByteArray &r = pool[size_t((first + sent) % qint64(pool.size()))];
        if (socket.writeDatagram(r, target, port) != r.size())
            break;
    }
    return sent;
}

[[noreturn]] void die(const QString &message)
{
    std::fprintf(stderr, "peer-a-station-simulator: %s\n", qPrintable(message));
    std::exit(2);
}

qint64 boundedNumber(const QCommandLineParser &parser, const QString &name, qint64 low, qint64 high)
{
    bool ok = false;
    const qint64 value = parser.value(name).toLongLong(&ok);
    if (!ok || value < low || value > high)
        die(QStringLiteral("--%1 must be a number from %2 to %3").arg(name).arg(low).arg(high));
    return value;
}

// A list of addresses as --address takes it; empty when the option is not given.
QList<QHostAddress> addressListOption(const QCommandLineParser &parser, const QString &name)
{
    constexpr qsizetype kMaxStations = 65536;
    QList<QHostAddress> addresses;
    QString error;
    if ((parser.isSet(name) || name == u"address")
        && !parseAddressList(parser.value(name), kMaxStations, addresses, error))
        die(QStringLiteral("--%1: %2").arg(name, error));
    return addresses;
}

QHostAddress addressOption(const QCommandLineParser &parser, const QString &name)
{
    const QHostAddress address(parser.value(name));
    if (address.isNull())
        die(QStringLiteral("--%1: \"%2\" is not an IP address").arg(name, parser.value(name)));
    return address;
}

// Sends count records to target as fast as the socket takes them, or paced
// at rate per second. The records are made up front, so that making them
// does not slow the flood. Returns how many were sent.
// Sizes of flood records: with size > 0, every largeEvery-th record is
// padded with a last field of 'x' to size bytes.
struct Padding
{
    qint64 size = 0;
    qint64 largeEvery = 1;
};

qint64 flood(QUdpSocket &socket, const QHostAddress &target, quint16 port, qint64 count, qint64 rate, Padding padding)
{
    SohRecord record;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<QByteArray> pool(1024);
    for (std::size_t i = 0; i < pool.size(); ++i)
        pool[i] = record.next(now.addSecs(qint64(i)));
    for (std::size_t i = 0; padding.size > 0 && i < pool.size(); i += std::size_t(padding.largeEvery)) {
        if (pool[i].size() + 1 < padding.size)
            pool[i] += ',' + QByteArray(padding.size - pool[i].size() - 1, 'x');
    }

    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    qint64 stalls = 0;
    while (sent < count && stalls < 1'000'000) {
        qint64 burst = std::min<qint64>(count - sent, 64);
        if (rate > 0) {
            const qint64 due = clock.nsecsElapsed() * rate / 1'000'000'000 + 1;
            burst = std::min(burst, due - sent);
            if (burst <= 0) {
                QThread::usleep(20);
                continue;
            }
        }
        const qint64 done = sendBurst(socket, target, port, pool, sent, burst);
        sent += done;
        if (done < burst) {
            ++stalls; // send buffer full: try again shortly
            QThread::usleep(10);
        }
    }
    return sent;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("peer-a-station-simulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Plays a field station on this machine. It listens for UDP datagrams and answers every\n"
                       "\"%1\" request with SOH records sent back to the sender's address and port.\n"
                       "Any other datagram is ignored and logged on standard error.\n"
                       "With --flood it instead sends N records to --to-address/--to-port, prints how many\n"
                       "it sent, and exits.")
            .arg(QLatin1String(kSohRequest)));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("address"),
                      QStringLiteral("Local addresses to listen on, a station each: addresses and FIRST-LAST ranges "
                                     "of IPv4 addresses, separated by commas, at most 65536 (default 127.0.0.1). "
                                     "Each answers from its own address."),
                      QStringLiteral("list"), QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("silent"), QStringLiteral("Stations (a list as --address) that never answer."),
                      QStringLiteral("list")});
    parser.addOption({QStringLiteral("low-battery"),
                      QStringLiteral("Stations (a list as --address) whose supply reads about 11.2 V."),
                      QStringLiteral("list")});
    parser.addOption({QStringLiteral("failed"),
                      QStringLiteral("Stations (a list as --address) whose last field says FAIL."),
                      QStringLiteral("list")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("UDP port to listen on (default 50000)."),
                      QStringLiteral("port"), QString::number(kStationPort)});
    parser.addOption({QStringLiteral("replies"),
                      QStringLiteral("Records sent for each request, 1 to 1000000 (default 1)."), QStringLiteral("n"),
                      QStringLiteral("1")});
    parser.addOption({QStringLiteral("flood"),
                      QStringLiteral("Send N records (1 to 100000000) to --to-address:--to-port, then exit."),
                      QStringLiteral("n")});
    parser.addOption({QStringLiteral("to-address"),
                      QStringLiteral("Loopback address that --flood sends to (default 127.0.0.1)."),
                      QStringLiteral("ip"), QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("to-port"), QStringLiteral("UDP port that --flood sends to (default 50001)."),
                      QStringLiteral("port"), QString::number(kLocalPort)});
    parser.addOption({QStringLiteral("rate"),
                      QStringLiteral("With --flood: records per second, 0 for as fast as possible (default 0)."),
                      QStringLiteral("per-second"), QStringLiteral("0")});
    parser.addOption(
        {QStringLiteral("size"),
         QStringLiteral("With --flood: pad records to this many bytes, up to 65507 (default: no padding)."),
         QStringLiteral("bytes"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("large-every"),
                      QStringLiteral("With --size: pad only every n-th record, 1 to 1024 (default 1)."),
                      QStringLiteral("n"), QStringLiteral("1")});
    parser.addOption({QStringLiteral("clock-ahead"),
                      QStringLiteral("Seconds the stations' clocks are ahead of this machine's, -86400 to 86400 "
                                     "(default 0; negative for behind)."),
                      QStringLiteral("seconds"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("log-requests"),
                      QStringLiteral("Print each request answered, with the sender's address and port.")});
    parser.process(app);

    const auto port = quint16(boundedNumber(parser, QStringLiteral("port"), 0, 65535));
    QUdpSocket socket;
    // Socket options take effect only once the socket is bound.
    const auto growSendBuffer = [&socket] {
        socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4 * 1024 * 1024);
    };

    if (parser.isSet(QStringLiteral("flood"))) {
        const qint64 count = boundedNumber(parser, QStringLiteral("flood"), 1, kMaxFlood);
        const qint64 rate = boundedNumber(parser, QStringLiteral("rate"), 0, 100'000'000);
        const QHostAddress target = addressOption(parser, QStringLiteral("to-address"));
        const auto targetPort = quint16(boundedNumber(parser, QStringLiteral("to-port"), 1, 65535));
        if (!target.isLoopback())
            die(QStringLiteral("--flood sends only to loopback addresses (127.0.0.0/8, ::1)"));
        const QHostAddress address = addressOption(parser, QStringLiteral("address"));
        if (!socket.bind(address, parser.isSet(QStringLiteral("port")) ? port : 0))
            die(QStringLiteral("cannot bind %1: %2").arg(address.toString(), socket.errorString()));
        growSendBuffer();
        const Padding padding{boundedNumber(parser, QStringLiteral("size"), 0, 65507),
                              boundedNumber(parser, QStringLiteral("large-every"), 1, 1024)};
        const qint64 sent = flood(socket, target, targetPort, count, rate, padding);
        std::printf("sent %lld\n", static_cast<long long>(sent));
        return sent == count ? 0 : 1;
    }

    // Each station on its own address, answering from it.
    const QList<QHostAddress> addresses = addressListOption(parser, QStringLiteral("address"));
    const QList<QHostAddress> silent = addressListOption(parser, QStringLiteral("silent"));
    const QList<QHostAddress> lowBattery = addressListOption(parser, QStringLiteral("low-battery"));
    const QList<QHostAddress> failed = addressListOption(parser, QStringLiteral("failed"));
    SimulatedStation::Behaviour behaviour;
    behaviour.replies = boundedNumber(parser, QStringLiteral("replies"), 1, kMaxReplies);
    behaviour.logRequests = parser.isSet(QStringLiteral("log-requests"));
    bool ahead = false;
    const double aheadSeconds = parser.value(QStringLiteral("clock-ahead")).toDouble(&ahead);
    if (!ahead || !(aheadSeconds >= -86400 && aheadSeconds <= 86400))
        die(QStringLiteral("--clock-ahead takes seconds from -86400 to 86400"));
    behaviour.clockAheadMs = qint64(aheadSeconds * 1000);
    quint16 listening = port;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const QHostAddress &address = addresses.at(i);
        SohRecord record(std::uint32_t(i + 1));
        record.setLowBattery(lowBattery.contains(address));
        record.setFailed(failed.contains(address));
        behaviour.silent = silent.contains(address);
        auto *station = new SimulatedStation(record, behaviour, &app);
        if (const QString error = station->listen(address, port); !error.isEmpty())
            die(QStringLiteral("cannot listen on %1 port %2: %3")
                    .arg(address.toString(), QString::number(port), error));
        listening = station->localPort();
    }

    const QString where = addresses.size() == 1
        ? addresses.first().toString()
        : QStringLiteral("%1 addresses from %2").arg(addresses.size()).arg(addresses.first().toString());
    std::printf("station simulator listening on %s port %d\n", qPrintable(where), listening);
    std::fflush(stdout);
    return app.exec();
}
