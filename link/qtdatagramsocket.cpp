#include "qtdatagramsocket.h"

#include "linkconstants.h"
#include "sendrefusal.h"
#include "socketdrops.h"

#include <QNetworkInterface>
#include <QVariant>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

QtDatagramSocket::QtDatagramSocket(QObject *parent)
    : DatagramSocket(parent)
    , m_socket(this)
    , m_scratch(kMaxDatagramSize, Qt::Uninitialized)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &DatagramSocket::readyRead);
}

BindError QtDatagramSocket::bind(quint16 port)
{
    if (!m_socket.bind(QHostAddress::Any, port, QAbstractSocket::DontShareAddress))
        return {m_socket.errorString(), m_socket.error() == QAbstractSocket::AddressInUseError};
#ifdef Q_OS_LINUX
    // As on the recvmmsg path: root (or CAP_NET_ADMIN) may go past the system's cap.
    const int want = kReceiveBufferRequest;
    if (::setsockopt(int(m_socket.socketDescriptor()), SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
#endif
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferRequest);
    // Qt lets every UDP socket send to broadcast addresses. A station answers
    // from its own address, so the system refuses them here as it does on
    // the recvmmsg path, and the operator hears why.
    const int off = 0;
    ::setsockopt(decltype(::socket(0, 0, 0))(m_socket.socketDescriptor()), SOL_SOCKET, SO_BROADCAST,
                 reinterpret_cast<const char *>(&off), sizeof off);
    return {};
}

bool QtDatagramSocket::isBound() const
{
    return m_socket.state() == QAbstractSocket::BoundState;
}

quint16 QtDatagramSocket::localPort() const
{
    return m_socket.localPort();
}

int QtDatagramSocket::receiveBufferSize() const
{
    return const_cast<QUdpSocket &>(m_socket).socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
}

qint64 QtDatagramSocket::systemDropCount() const
{
    return isBound() ? socketDropCount(m_socket.socketDescriptor()) : -1;
}

void QtDatagramSocket::close()
{
    m_socket.close();
}

QString QtDatagramSocket::send(QByteArrayView data, const QHostAddress &to, quint16 port)
{
    const qint64 sent = m_socket.writeDatagram(data.data(), data.size(), to, port);
    if (sent != data.size()) {
        if (m_socket.error() == QAbstractSocket::SocketAccessError)
            return sendRefusedText();
        return m_socket.errorString();
    }
    return QString();
}

qsizetype QtDatagramSocket::receive(DatagramBatch &batch, qsizetype maxCount)
{
    batch.clear();
    QHostAddress sender;
    while (batch.count() < maxCount && m_socket.hasPendingDatagrams()) {
        // The scratch buffer holds the largest datagram, so there is no need
        // to ask each one's size first (one system call less per datagram).
        const qint64 read = m_socket.readDatagram(m_scratch.data(), m_scratch.size(), &sender);
        if (read < 0)
            break;
        quint32 scope = 0;
        if (const QString id = sender.scopeId(); !id.isEmpty()) {
            bool numeric = false;
            scope = id.toUInt(&numeric);
            if (!numeric)
                scope = quint32(qMax(0, QNetworkInterface::interfaceIndexFromName(id)));
        }
        batch.add(QByteArrayView(m_scratch.constData(), read), addressKey(sender), scope);
    }
    return batch.count();
}
