#include "simulatedstation.h"

#include "linkconstants.h"

#include <QNetworkDatagram>

#include <cstdio>

SimulatedStation::SimulatedStation(const SohRecord &record, Behaviour behaviour, QObject *parent)
    : QObject(parent)
    , m_socket(this)
    , m_record(record)
    , m_behaviour(behaviour)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &SimulatedStation::answer);
}

QString SimulatedStation::listen(const QHostAddress &address, quint16 port)
{
    // Unshared, so a second socket on the same address and port fails here instead of competing
    // for requests.
    if (!m_socket.bind(address, port, QAbstractSocket::DontShareAddress))
        return m_socket.errorString();
    m_socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4 * 1024 * 1024);
    return QString();
}

void SimulatedStation::answer()
{
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram request = m_socket.receiveDatagram();
        if (!request.isValid())
            break;
        if (request.data() != QByteArrayView(kSohRequest)) {
            std::fprintf(stderr,
                         "peer-a-station-simulator: ignored a %lld-byte datagram from %s port %d: not a request\n",
                         static_cast<long long>(request.data().size()), qPrintable(request.senderAddress().toString()),
                         request.senderPort());
            continue;
        }
        if (m_behaviour.silent)
            continue;
        const QDateTime now = QDateTime::currentDateTimeUtc().addMSecs(m_behaviour.clockAheadMs);
        for (qint64 i = 0; i < m_behaviour.replies; ++i)
            m_socket.writeDatagram(m_record.next(now), request.senderAddress(), quint16(request.senderPort()));
        if (m_behaviour.logRequests) {
            std::printf("answered a request from %s port %d\n", qPrintable(request.senderAddress().toString()),
                        request.senderPort());
            std::fflush(stdout);
        }
    }
}
