#include "udpendpoint.h"

#include <QByteArray>

namespace {
constexpr qsizetype kReceiveChunk = 64;
}

UdpEndpoint::UdpEndpoint(QObject *parent)
    : UdpEndpoint(defaultReceivePath(), parent)
{
}

UdpEndpoint::UdpEndpoint(ReceivePath path, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_socket(createDatagramSocket(path, this))
    , m_remote(parseStationAddress(QString()))
{
    connect(m_socket, &DatagramSocket::readyRead, this, &UdpEndpoint::deliverWaiting);
}

void UdpEndpoint::setRemoteHost(const QString &host)
{
    m_remoteHost = host;
    m_remote = parseStationAddress(host);
    m_remoteKey = m_remote.isValid() ? addressKey(m_remote.address) : AddressKey{};
}

bool UdpEndpoint::bind(quint16 localPort)
{
    m_requestedPort = localPort;
    const QString error = m_socket->bind(localPort);
    if (!error.isEmpty()) {
        emit errorOccurred(QStringLiteral("Cannot open UDP port %1 to listen for the station: %2. "
                                          "Another program, or another copy of peer A, may be using it; "
                                          "close it and start peer A again.")
                               .arg(QString::number(localPort), error));
        return false;
    }
    return true;
}

bool UdpEndpoint::send(QByteArrayView datagram)
{
    if (!m_socket->isBound()) {
        emit errorOccurred(QStringLiteral("Nothing was sent: UDP port %1 is not open, so no answer could "
                                          "come back.")
                               .arg(m_requestedPort));
        return false;
    }
    if (!m_remote.isValid()) {
        emit errorOccurred(QStringLiteral("Nothing was sent: %1.").arg(m_remote.error));
        return false;
    }
    if (m_remotePort == 0) {
        emit errorOccurred(QStringLiteral("Nothing was sent: remote port 0 is not a UDP port."));
        return false;
    }
    const QString error = m_socket->send(datagram, m_remote.address, m_remotePort);
    if (!error.isEmpty()) {
        emit errorOccurred(QStringLiteral("Sending to station %1 port %2 failed: %3.")
                               .arg(m_remote.address.toString(), QString::number(m_remotePort), error));
        return false;
    }
    return true;
}

void UdpEndpoint::close()
{
    m_socket->close();
}

bool UdpEndpoint::isBound() const
{
    return m_socket->isBound();
}

quint16 UdpEndpoint::localPort() const
{
    return m_socket->localPort();
}

int UdpEndpoint::receiveBufferSize() const
{
    return m_socket->receiveBufferSize();
}

qint64 UdpEndpoint::systemDropCount() const
{
    return m_socket->systemDropCount();
}

void UdpEndpoint::deliverWaiting()
{
    qsizetype delivered = 0;
    qsizetype read = 0;
    while (read < m_maxPerWake && m_socket->isBound()) {
        const qsizetype n = m_socket->receive(m_batch, qMin(kReceiveChunk, m_maxPerWake - read));
        if (n == 0)
            break;
        read += n;
        for (qsizetype i = 0; i < n && m_socket->isBound(); ++i) {
            if (!m_remote.isValid() || m_batch.sender(i) != m_remoteKey) {
                ++m_ignored;
                continue;
            }
            emit datagramReceived(m_batch.data(i), m_batch.sender(i));
            ++delivered;
        }
    }
    if (delivered > 0)
        emit deliveryFinished();
}
