#pragma once

#include "datagrambatch.h"
#include "stationaddress.h"

#include <QObject>
#include <QString>

class DatagramSocket;

// The console's UDP endpoint: one bound local port, one remote host and port.
//
// Text goes to the wire one byte per character (Latin-1) and comes back the
// same way, so every byte 0..255 survives. Only datagrams whose sender is the
// remote host are delivered. Each delivered datagram raises DataArrival once,
// in arrival order; inside that signal GetData() hands it over whole. At most
// kMaxDatagramsPerWake are delivered per event-loop wake-up, so a flood never
// freezes the event loop; the rest follow on the next wake-up. After every
// wake-up that delivered something, deliveryFinished() is raised.
//
// Failures (port in use, unusable address, failed send) are reported through
// errorOccurred() with a message for the operator, never thrown.
class UdpEndpoint : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString RemoteHost READ RemoteHost WRITE setRemoteHost)
    Q_PROPERTY(int RemotePort READ RemotePort WRITE setRemotePort)

public:
    static constexpr int kMaxDatagramsPerWake = 1000;

    explicit UdpEndpoint(QObject *parent = nullptr);

    QString RemoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString &host);
    int RemotePort() const { return m_remotePort; }
    void setRemotePort(int port);

    // Binds the local port on all addresses, exclusively. Port 0 picks a free one.
    bool Bind(quint16 localPort);
    // Sends the text as one datagram to the remote host and port.
    bool SendData(const QString &text);
    // Inside DataArrival: the arrived datagram, whole. Returns false (and
    // leaves data empty) outside of it.
    bool GetData(QString &data);
    // The same datagram as raw bytes, without a copy.
    QByteArrayView currentDatagram() const;

    // How many datagrams one wake-up delivers at most (kMaxDatagramsPerWake).
    void setMaxDatagramsPerWake(int count) { m_maxPerWake = qMax(1, count); }

    void close();
    bool isBound() const;
    quint16 localPort() const;
    int receiveBufferSize() const;

signals:
    void DataArrival(qint64 bytesTotal);
    void deliveryFinished();
    void errorOccurred(const QString &message);

private:
    void deliverWaiting();
    void fail(const QString &message);

    DatagramSocket *m_socket = nullptr;
    DatagramBatch m_batch;
    QString m_remoteHost;
    StationAddress m_remote;
    AddressKey m_remoteKey{};
    int m_remotePort = 0;
    quint16 m_boundPort = 0;
    qsizetype m_current = -1;
    qsizetype m_maxPerWake = kMaxDatagramsPerWake;
};
