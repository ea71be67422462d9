#include "qtdatagramsocket.h"

#include "linkconstants.h"

#include <QVariant>

QtDatagramSocket::QtDatagramSocket(QObject *parent)
    : DatagramSocket(parent)
    , m_socket(this)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &DatagramSocket::readyRead);
}

QString QtDatagramSocket::bind(quint16 port)
{
    if (!m_socket.bind(QHostAddress::Any, port, QAbstractSocket::DontShareAddress))
        return m_socket.errorString();
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferRequest);
    return QString();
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

void QtDatagramSocket::close()
{
    m_socket.close();
}

QString QtDatagramSocket::send(QByteArrayView data, const QHostAddress &to, quint16 port)
{
    const qint64 sent = m_socket.writeDatagram(data.data(), data.size(), to, port);
    if (sent != data.size())
        return m_socket.errorString();
    return QString();
}

qsizetype QtDatagramSocket::receive(DatagramBatch &batch, qsizetype maxCount)
{
    batch.clear();
    while (batch.count() < maxCount && m_socket.hasPendingDatagrams()) {
        const qint64 size = m_socket.pendingDatagramSize();
        if (size < 0)
            break;
        m_scratch.resize(qMax<qsizetype>(size, 1));
        QHostAddress sender;
        const qint64 read = m_socket.readDatagram(m_scratch.data(), size, &sender);
        if (read < 0)
            break;
        batch.add(QByteArrayView(m_scratch.constData(), read), addressKey(sender));
    }
    return batch.count();
}
