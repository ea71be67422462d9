#pragma once

#include "datagramsocket.h"
#include "udpsocketcalls.h"

#include <QByteArray>

class QSocketNotifier;

// A UDP socket read straight from the system, one call per datagram, the
// sender kept as the raw address: the same code on every platform. The
// notifier is level-triggered (on Windows, each read re-arms it while
// datagrams are left), so datagrams left waiting raise readyRead again.
class PortableDatagramSocket : public DatagramSocket
{
    Q_OBJECT
public:
    explicit PortableDatagramSocket(QObject *parent = nullptr);
    ~PortableDatagramSocket() override;

    BindError bind(quint16 port) override;
    bool isBound() const override { return m_socket.isOpen(); }
    quint16 localPort() const override { return m_socket.port; }
    int receiveBufferSize() const override;
    qint64 systemDropCount() const override;
    void close() override;
    QString send(QByteArrayView data, const QHostAddress &to, quint16 port) override;
    qsizetype receive(DatagramBatch &batch, qsizetype maxCount) override;
    bool waitForDatagrams(int milliseconds) override;
    void setReadNotification(bool enabled) override;

protected:
    const UdpSocketHandle &handle() const { return m_socket; }

private:
    UdpSocketHandle m_socket;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_buffer;
};
