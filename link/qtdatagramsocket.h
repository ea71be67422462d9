/*
 * Puts the DatagramSocket interface on a QUdpSocket, whose datagrams are read one by one through a
 * scratch buffer into the caller's batch.
 */
#pragma once

#include "datagramsocket.h"

#include <QUdpSocket>

// Portable socket over QUdpSocket.
class QtDatagramSocket : public DatagramSocket
{
    Q_OBJECT
public:
    explicit QtDatagramSocket(QObject *parent = nullptr);

    BindError bind(quint16 port) override;
    bool isBound() const override;
    quint16 localPort() const override;
    int receiveBufferSize() const override;
    qint64 systemDropCount() const override;
    void close() override;
    QString send(QByteArrayView data, const QHostAddress &to, quint16 port) override;
    qsizetype receive(DatagramBatch &batch, qsizetype maxCount) override;

private:
    QUdpSocket m_socket;
    // Sized once for the largest datagram; each read overwrites it.
    QByteArray m_scratch;
};
