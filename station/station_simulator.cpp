// A stand-in for a field station on this machine: answers every SOH request
// with a state-of-health record, or floods a port with records for tests and
// benchmarks.

#include "linkconstants.h"
#include "simulatedstation.h"
#include "simulatoroptions.h"
#include "sohrecord.h"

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

// Sends records pool[first..first+count) (cycling) to target; returns how
// many went out.
qint64 sendBurst(QUdpSocket &socket, const QHostAddress &target, quint16 port, const std::vector<QByteArray> &pool,
                 qint64 first, qint64 count)
{
#ifdef Q_OS_LINUX
    // One system call for the whole burst.
    sockaddr_storage to;
    // The bound socket's family decides the path: only an IPv4 socket gets a length above 0 here,
    // and any other falls through to the portable loop below.
    const socklen_t toLength = socket.localAddress().protocol() == QAbstractSocket::IPv4Protocol
        ? toSocketAddress(target, port, AF_INET, to)
        : 0;
    if (toLength > 0) {
        // Flood never asks for more than 64 records at once, which fits these arrays. A larger
        // count would be cut to 64 and show in the result as a partial burst.
        mmsghdr headers[64];
        iovec iov[64];
        const int n = int(std::min<qint64>(count, 64));
        for (int i = 0; i < n; ++i) {
            // The index wraps around the pool: with 1024 records, first 1000 and i 30 give record
            // 6. The reference points into the pool, so the data outlives the system call.
            const QByteArray &r = pool[size_t((first + i) % qint64(pool.size()))];
            // An iovec has no const pointer, but sending only reads the bytes.
            iov[i] = iovec{const_cast<char *>(r.constData()), size_t(r.size())};
            headers[i] = mmsghdr{};
            headers[i].msg_hdr.msg_name = &to;
            headers[i].msg_hdr.msg_namelen = toLength;
            headers[i].msg_hdr.msg_iov = &iov[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        // The kernel may take fewer messages than offered and returns how many it took. An error
        // becomes 0, so the caller treats it like a full buffer and tries again.
        const int sent = ::sendmmsg(int(socket.socketDescriptor()), headers, unsigned(n), 0);
        return sent < 0 ? 0 : sent;
    }
#endif
    qint64 sent = 0;
    // Stops at the first datagram that does not go out whole, so sent counts an unbroken run from
    // first and the caller can resume right after it.
    for (; sent < count; ++sent) {
        const QByteArray &r = pool[size_t((first + sent) % qint64(pool.size()))];
        if (socket.writeDatagram(r, target, port) != r.size())
            break;
    }
    return sent;
}

// Exit status 2 marks bad options or a failed bind, apart from the 1 that main returns for an
// incomplete flood.
[[noreturn]] void die(const QString &message)
{
    std::fprintf(stderr, "peer-a-station-simulator: %s\n", qPrintable(message));
    std::exit(2);
}

// Sends count records to target as fast as the socket takes them, or paced
// at rate per second. The records are made up front, so that making them
// does not slow the flood. Returns how many were sent.
// Sizes of flood records: with size > 0, every largeEvery-th record is
// padded with a last field of 'x' to size bytes.
struct Padding
{
    // Zero turns padding off.
    qint64 size = 0;
    // Must be at least 1, since it is the step of the padding loop and 0 would never advance; main
    // allows 1 to 1024.
    qint64 largeEvery = 1;
};

qint64 flood(QUdpSocket &socket, const QHostAddress &target, quint16 port, qint64 count, qint64 rate, Padding padding)
{
    SohRecord record;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The pool is reused in a circle, so a flood of more than 1024 records repeats sequence
    // numbers and times. The times lie one second apart.
    std::vector<QByteArray> pool(1024);
    for (std::size_t i = 0; i < pool.size(); ++i)
        pool[i] = record.next(now.addSecs(qint64(i)));
    for (std::size_t i = 0; padding.size > 0 && i < pool.size(); i += std::size_t(padding.largeEvery)) {
        // One byte goes to the comma: a record of 80 bytes padded to 100 gets the comma and 19
        // times 'x'. A record with no room for both a comma and an 'x' stays as it is.
        if (pool[i].size() + 1 < padding.size)
            pool[i] += ',' + QByteArray(padding.size - pool[i].size() - 1, 'x');
    }

    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    qint64 stalls = 0;
    // Stalls are counted over the whole flood, not in a row. The limit makes a target that can
    // never be sent to end the loop, with a result below count.
    while (sent < count && stalls < 1'000'000) {
        qint64 burst = std::min<qint64>(count - sent, 64);
        if (rate > 0) {
            // How many records should be out by now, plus one so that the first leaves at once. At
            // 1000 per second, 5 ms in, due is 6; with 4 sent, the burst is 2.
            const qint64 due = clock.nsecsElapsed() * rate / 1'000'000'000 + 1;
            burst = std::min(burst, due - sent);
            // Ahead of schedule: wait without counting a stall, as nothing was refused.
            if (burst <= 0) {
                QThread::usleep(20);
                continue;
            }
        }
        // The number already sent is also the position in the pool, so after a partial burst the
        // next one starts with the first record that was not sent and skips none.
        const qint64 done = sendBurst(socket, target, port, pool, sent, burst);
        sent += done;
        if (done < burst) {
            ++stalls; // send buffer full: try again shortly
            QThread::usleep(10);
        }
    }
    return sent;
}

int runFlood(const SimulatorOptions &options)
{
    QUdpSocket socket;
    const QHostAddress &address = options.addresses.first();
    if (!socket.bind(address, options.portGiven ? options.port : 0))
        die(QStringLiteral("cannot bind %1: %2").arg(address.toString(), socket.errorString()));
    // Socket options take effect only once the socket is bound.
    socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4 * 1024 * 1024);
    const qint64 sent = flood(socket, options.toAddress, options.toPort, options.flood, options.rate,
                              Padding{options.padToSize, options.padEvery});
    std::printf("sent %lld\n", static_cast<long long>(sent));
    return sent == options.flood ? 0 : 1;
}

// Each station on its own address, answering from it.
int runStations(const SimulatorOptions &options, QCoreApplication &app)
{
    SimulatedStation::Behaviour behaviour;
    behaviour.replies = options.replies;
    behaviour.logRequests = options.logRequests;
    behaviour.clockAheadMs = options.clockAheadMs;
    quint16 listening = options.port;
    for (qsizetype i = 0; i < options.addresses.size(); ++i) {
        const QHostAddress &address = options.addresses.at(i);
        SohRecord record(std::uint32_t(i + 1));
        record.setLowBattery(options.lowBattery.contains(address));
        record.setFailed(options.failed.contains(address));
        behaviour.silent = options.silent.contains(address);
        auto *station = new SimulatedStation(record, behaviour, &app);
        if (const QString error = station->listen(address, options.port); !error.isEmpty())
            die(QStringLiteral("cannot listen on %1 port %2: %3")
                    .arg(address.toString(), QString::number(options.port), error));
        listening = station->localPort();
    }
    const QString where = options.addresses.size() == 1 ? options.addresses.first().toString()
                                                        : QStringLiteral("%1 addresses from %2")
                                                              .arg(options.addresses.size())
                                                              .arg(options.addresses.first().toString());
    std::printf("station simulator listening on %s port %d\n", qPrintable(where), listening);
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("peer-a-station-simulator"));
    QString error;
    const std::optional<SimulatorOptions> options = readSimulatorOptions(QCoreApplication::arguments(), error);
    if (!options)
        die(error);
    return options->flood > 0 ? runFlood(*options) : runStations(*options, app);
}
