// A stand-in for a field station on this machine: answers every SOH request
// with a state-of-health record, or floods a port with records for tests and
// benchmarks.

#include "sohrecord.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

#include <cstdio>

namespace {

constexpr char kRequest[] = "VELKAR_SOH";
constexpr qint64 kMaxReplies = 1'000'000;
constexpr qint64 kMaxFlood = 100'000'000;

[[noreturn]] void die(const QString &message)
{
    std::fprintf(stderr, "station_simulator: %s\n", qPrintable(message));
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

QHostAddress addressOption(const QCommandLineParser &parser, const QString &name)
{
    const QHostAddress address(parser.value(name));
    if (address.isNull())
        die(QStringLiteral("--%1: \"%2\" is not an IP address").arg(name, parser.value(name)));
    return address;
}

// Sends count records to target as fast as the socket takes them, or paced
// at rate per second. Returns how many were sent.
qint64 flood(QUdpSocket &socket, const QHostAddress &target, quint16 port, qint64 count, qint64 rate)
{
    SohRecord record;
    QElapsedTimer clock;
    clock.start();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    qint64 sent = 0;
    qint64 failures = 0;
    while (sent < count && failures < 1'000'000) {
        if (rate > 0) {
            const qint64 due = clock.nsecsElapsed() * rate / 1'000'000'000;
            if (sent >= due) {
                if (sent - due > 64)
                    QThread::usleep(50);
                continue;
            }
        }
        const QByteArray reply = record.next(now);
        if (socket.writeDatagram(reply, target, port) == reply.size()) {
            ++sent;
        } else {
            ++failures; // send buffer full: try the same slot again
            QThread::usleep(10);
        }
    }
    return sent;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("station_simulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays a field station on this machine. It listens for UDP datagrams and answers every\n"
        "\"VELKAR_SOH\" request with SOH records sent back to the sender's address and port.\n"
        "Any other datagram is ignored and logged on standard error.\n"
        "With --flood it instead sends N records to --to-address/--to-port, prints how many\n"
        "it sent, and exits."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("address"), QStringLiteral("Local address to listen on (default 127.0.0.1)."),
                      QStringLiteral("ip"), QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("UDP port to listen on (default 50000)."),
                      QStringLiteral("port"), QStringLiteral("50000")});
    parser.addOption({QStringLiteral("replies"),
                      QStringLiteral("Records sent for each request, 1 to 1000000 (default 1)."),
                      QStringLiteral("n"), QStringLiteral("1")});
    parser.addOption({QStringLiteral("flood"),
                      QStringLiteral("Send N records (1 to 100000000) to --to-address:--to-port, then exit."),
                      QStringLiteral("n")});
    parser.addOption({QStringLiteral("to-address"),
                      QStringLiteral("Loopback address that --flood sends to (default 127.0.0.1)."),
                      QStringLiteral("ip"), QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("to-port"),
                      QStringLiteral("UDP port that --flood sends to (default 50001)."),
                      QStringLiteral("port"), QStringLiteral("50001")});
    parser.addOption({QStringLiteral("rate"),
                      QStringLiteral("With --flood: records per second, 0 for as fast as possible (default 0)."),
                      QStringLiteral("per-second"), QStringLiteral("0")});
    parser.process(app);

    const auto port = quint16(boundedNumber(parser, QStringLiteral("port"), 0, 65535));
    const QHostAddress address = addressOption(parser, QStringLiteral("address"));
    QUdpSocket socket;
    socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4 * 1024 * 1024);

    if (parser.isSet(QStringLiteral("flood"))) {
        const qint64 count = boundedNumber(parser, QStringLiteral("flood"), 1, kMaxFlood);
        const qint64 rate = boundedNumber(parser, QStringLiteral("rate"), 0, 100'000'000);
        const QHostAddress target = addressOption(parser, QStringLiteral("to-address"));
        const auto targetPort = quint16(boundedNumber(parser, QStringLiteral("to-port"), 1, 65535));
        if (!target.isLoopback())
            die(QStringLiteral("--flood sends only to loopback addresses (127.0.0.0/8, ::1)"));
        if (!socket.bind(address, parser.isSet(QStringLiteral("port")) ? port : 0))
            die(QStringLiteral("cannot bind %1: %2").arg(address.toString(), socket.errorString()));
        const qint64 sent = flood(socket, target, targetPort, count, rate);
        std::printf("sent %lld\n", static_cast<long long>(sent));
        return sent == count ? 0 : 1;
    }

    const qint64 replies = boundedNumber(parser, QStringLiteral("replies"), 1, kMaxReplies);
    if (!socket.bind(address, port, QAbstractSocket::DontShareAddress))
        die(QStringLiteral("cannot listen on %1 port %2: %3").arg(address.toString()).arg(port).arg(socket.errorString()));

    SohRecord record;
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram request = socket.receiveDatagram();
            if (!request.isValid())
                break;
            if (request.data() != QByteArrayView(kRequest)) {
                std::fprintf(stderr, "station_simulator: ignored a %lld-byte datagram from %s port %d: not a request\n",
                             static_cast<long long>(request.data().size()),
                             qPrintable(request.senderAddress().toString()), request.senderPort());
                continue;
            }
            const QDateTime now = QDateTime::currentDateTimeUtc();
            for (qint64 i = 0; i < replies; ++i)
                socket.writeDatagram(record.next(now), request.senderAddress(), quint16(request.senderPort()));
        }
    });

    std::printf("station simulator listening on %s port %d\n", qPrintable(socket.localAddress().toString()),
                socket.localPort());
    std::fflush(stdout);
    return app.exec();
}
