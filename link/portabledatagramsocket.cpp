#include "portabledatagramsocket.h"

#include "linkconstants.h"
#include "socketdrops.h"

#include <QSocketNotifier>

namespace {

// Room for one datagram of the largest size, and as many small ones as a
// batch takes after it.
constexpr qsizetype kBufferSize = 2 * qsizetype(kMaxDatagramSize);

} // namespace

PortableDatagramSocket::PortableDatagramSocket(QObject *parent)
    : DatagramSocket(parent)
{
}

PortableDatagramSocket::~PortableDatagramSocket()
{
    close();
}

BindError PortableDatagramSocket::bind(quint16 port)
{
    close();
    BindError error;
    m_socket = openUdpSocket(port, error);
    if (error.failed())
        return error;
    m_notifier = new QSocketNotifier(m_socket.descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DatagramSocket::readyRead);
    return {};
}

int PortableDatagramSocket::receiveBufferSize() const
{
    return udpReceiveBufferSize(m_socket);
}

qint64 PortableDatagramSocket::systemDropCount() const
{
    return isBound() ? socketDropCount(m_socket.descriptor) : -1;
}

void PortableDatagramSocket::close()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        // close() may run from a handler of the notifier's own signal.
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    closeUdpSocket(m_socket);
}

QString PortableDatagramSocket::send(QByteArrayView data, const QHostAddress &to, quint16 port)
{
    return sendUdpDatagram(m_socket, data, to, port);
}

qsizetype PortableDatagramSocket::receive(DatagramBatch &batch, qsizetype maxCount)
{
    batch.clear();
    if (!isBound())
        return 0;
    if (m_buffer.isEmpty())
        m_buffer.resize(kBufferSize);
    // Each datagram is read where the last one ended, while one of the
    // largest size still fits.
    char *const base = m_buffer.data();
    batch.setBuffer(base);
    qsizetype used = 0;
    while (batch.count() < maxCount && kBufferSize - used >= kMaxDatagramSize) {
        AddressKey sender;
        quint32 scope = 0;
        const qsizetype size = receiveUdpDatagram(m_socket, base + used, sender, scope);
        if (size < 0)
            break;
        batch.add(used, size, sender, scope);
        used += size;
    }
    return batch.count();
}

bool PortableDatagramSocket::waitForDatagrams(int milliseconds)
{
    return waitUdpReadable(m_socket, milliseconds);
}

void PortableDatagramSocket::setReadNotification(bool enabled)
{
    if (m_notifier)
        m_notifier->setEnabled(enabled);
}
