#include "udpendpoint.h"

#include "datagramsocket.h"

#include <QByteArray>

namespace {
constexpr qsizetype kReceiveChunk = 64;
}

UdpEndpoint::UdpEndpoint(QObject *parent)
    : QObject(parent)
    , m_socket(createDatagramSocket(this))
{
    m_remote = parseStationAddress(m_remoteHost);
    connect(m_socket, &DatagramSocket::readyRead, this, &UdpEndpoint::deliverWaiting);
}

void UdpEndpoint::setRemoteHost(const QString &host)
{
    m_remoteHost = host;
    m_remote = parseStationAddress(host);
    m_remoteKey = m_remote.isValid() ? addressKey(m_remote.address) : AddressKey{};
}

void UdpEndpoint::setRemotePort(int port)
{
    m_remotePort = port;
}

bool UdpEndpoint::Bind(quint16 localPort)
{
    const QString error = m_socket->bind(localPort);
    if (!error.isEmpty()) {
        fail(QStringLiteral("Cannot open UDP port %1 to listen for the station: %2. "
                            "Another program, or another copy of peer A, may be using it; "
                            "close it and start peer A again.")
                 .arg(localPort)
                 .arg(error));
        return false;
    }
    m_boundPort = m_socket->localPort();
    return true;
}

bool UdpEndpoint::SendData(const QString &text)
{
    if (!m_socket->isBound()) {
        fail(QStringLiteral("Nothing was sent: UDP port %1 is not open, so no answer could "
                            "come back.")
                 .arg(m_boundPort));
        return false;
    }
    if (!m_remote.isValid()) {
        fail(QStringLiteral("Nothing was sent: %1.").arg(m_remote.error));
        return false;
    }
    if (m_remotePort <= 0 || m_remotePort > 65535) {
        fail(QStringLiteral("Nothing was sent: remote port %1 is not a UDP port.").arg(m_remotePort));
        return false;
    }
    const QByteArray bytes = text.toLatin1();
    const QString error = m_socket->send(bytes, m_remote.address, quint16(m_remotePort));
    if (!error.isEmpty()) {
        fail(QStringLiteral("Sending to station %1 port %2 failed: %3.")
                 .arg(m_remote.address.toString())
                 .arg(m_remotePort)
                 .arg(error));
        return false;
    }
    return true;
}

bool UdpEndpoint::GetData(QString &data)
{
    if (m_current < 0) {
        data.clear();
        return false;
    }
    const QByteArrayView bytes = m_batch.data(m_current);
    data = QString::fromLatin1(bytes.data(), bytes.size());
    return true;
}

QByteArrayView UdpEndpoint::currentDatagram() const
{
    return m_current < 0 ? QByteArrayView() : m_batch.data(m_current);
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
            if (!m_remote.isValid() || m_batch.sender(i) != m_remoteKey)
                continue;
            m_current = i;
            emit DataArrival(m_batch.data(i).size());
            ++delivered;
        }
        m_current = -1;
    }
    if (delivered > 0)
        emit deliveryFinished();
}

void UdpEndpoint::fail(const QString &message)
{
    emit errorOccurred(message);
}
