#pragma once

#include "datagramsocket.h"
#include "socketdrops.h"

#include <memory>

class QSocketNotifier;

// Linux socket with a batched receive: recvmmsg reads up to 64 datagrams per
// system call into buffers kept for the life of the socket. The notifier is
// level-triggered, so datagrams left waiting raise readyRead again.
class LinuxDatagramSocket : public DatagramSocket
{
    Q_OBJECT
public:
    explicit LinuxDatagramSocket(QObject *parent = nullptr);
    ~LinuxDatagramSocket() override;

    BindError bind(quint16 port) override;
    bool isBound() const override { return m_fd >= 0; }
    quint16 localPort() const override { return m_port; }
    int receiveBufferSize() const override;
    qint64 systemDropCount() const override { return socketDropCount(m_fd); }
    void close() override;
    QString send(QByteArrayView data, const QHostAddress &to, quint16 port) override;
    qsizetype receive(DatagramBatch &batch, qsizetype maxCount) override;

private:
    struct Buffers;

    int m_fd = -1;
    int m_family = 0;
    quint16 m_port = 0;
    QSocketNotifier *m_notifier = nullptr;
    std::unique_ptr<Buffers> m_buffers;
};
