#pragma once

#include "datagrambatch.h"
#include "datagramsocket.h"
#include "stationaddress.h"

#include <QObject>
#include <QString>

// The console's UDP endpoint: one bound local port, one remote host and port.
//
// Datagrams go out and come in as bytes, so every byte 0..255 survives. Only
// datagrams whose sender is the remote host are delivered: each raises
// datagramReceived() once, in arrival order, with its bytes and sender. At
// most kMaxDatagramsPerWake are delivered per event-loop wake-up, so a flood
// never freezes the event loop; the rest follow on the next wake-up. After
// every wake-up that delivered something, deliveryFinished() is raised.
//
// Failures (port in use, unusable address, failed send) are reported through
// errorOccurred() with a message for the operator, never thrown.
class UdpEndpoint : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString remoteHost READ remoteHost WRITE setRemoteHost)
    Q_PROPERTY(quint16 remotePort READ remotePort WRITE setRemotePort)

public:
    static constexpr int kMaxDatagramsPerWake = 1000;

    explicit UdpEndpoint(QObject *parent = nullptr);
    explicit UdpEndpoint(ReceivePath path, QObject *parent = nullptr);

    ReceivePath receivePath() const { return m_path; }

    QString remoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString &host);
    quint16 remotePort() const { return m_remotePort; }
    void setRemotePort(quint16 port) { m_remotePort = port; }

    // Binds the local port on all addresses, exclusively. Port 0 picks a free one.
    bool bind(quint16 localPort);
    // Sends one datagram to the remote host and port.
    bool send(QByteArrayView datagram);

    // How many datagrams one wake-up delivers at most (kMaxDatagramsPerWake).
    void setMaxDatagramsPerWake(int count) { m_maxPerWake = qMax(1, count); }

    void close();
    bool isBound() const;
    quint16 localPort() const;
    int receiveBufferSize() const;
    // Datagrams that came from another sender than the remote host, and were
    // not delivered.
    qint64 ignoredCount() const { return m_ignored; }
    // Datagrams the system dropped before they could be read (its receive
    // buffer was full); -1 where the system does not tell.
    qint64 systemDropCount() const;

signals:
    // data is valid only while the signal runs: connect directly and copy
    // what must be kept.
    void datagramReceived(QByteArrayView data, const AddressKey &sender);
    void deliveryFinished();
    void errorOccurred(const QString &message);

private:
    void deliverWaiting();

    ReceivePath m_path;
    DatagramSocket *m_socket = nullptr;
    DatagramBatch m_batch;
    QString m_remoteHost;
    StationAddress m_remote;
    AddressKey m_remoteKey{};
    quint16 m_remotePort = 0;
    quint16 m_requestedPort = 0;
    qint64 m_ignored = 0;
    qsizetype m_maxPerWake = kMaxDatagramsPerWake;
};
