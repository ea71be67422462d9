#pragma once

#include "datagrambatch.h"
#include "datagramsocket.h"
#include "stationaddress.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <deque>
#include <vector>

class QHostInfo;

// The console's UDP endpoint: one bound local port, one remote host and port.
//
// The remote host is an address or a host name (parseStationAddress()). A
// name is looked up with the system resolver without blocking, as soon as it
// is set; a request waits for its lookup, and requests go out in the order
// they were sent, each to the station that was set when it was sent. An
// answer is reused for kLookupReuseMs.
//
// Datagrams go out and come in as bytes, so every byte 0..255 survives. Only
// datagrams whose sender is the remote host (for a name, any address it was
// found at) are delivered: each raises datagramReceived() once, in arrival
// order, with its bytes and sender. At most kMaxDatagramsPerWake are
// delivered per event-loop wake-up, so a flood never freezes the event loop;
// the rest follow on the next wake-up. After every wake-up that delivered
// something, deliveryFinished() is raised.
//
// Failures (port in use, unusable address, a name not found, failed send)
// are reported through errorOccurred() with a message for the operator,
// never thrown.
class UdpEndpoint : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString remoteHost READ remoteHost WRITE setRemoteHost)
    Q_PROPERTY(quint16 remotePort READ remotePort WRITE setRemotePort)

public:
    static constexpr int kMaxDatagramsPerWake = 1000;
    static constexpr int kLookupReuseMs = 30'000;

    explicit UdpEndpoint(QObject *parent = nullptr);
    explicit UdpEndpoint(ReceivePath path, QObject *parent = nullptr);

    ReceivePath receivePath() const { return m_path; }

    QString remoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString &host);
    quint16 remotePort() const { return m_remotePort; }
    void setRemotePort(quint16 port) { m_remotePort = port; }

    // Binds the local port on all addresses, exclusively. Port 0 picks a free one.
    bool bind(quint16 localPort);
    // Sends one datagram to the remote host and port, at once or once its
    // name is found. Returns false when it will not go (errorOccurred() says why).
    bool send(QByteArrayView datagram);
    // Datagrams waiting for a name's lookup.
    qsizetype pendingCount() const { return qsizetype(m_pending.size()); }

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
    // A datagram went out, to this address.
    void datagramSent(const QHostAddress &to);
    void errorOccurred(const QString &message);

private:
    struct Pending
    {
        QByteArray datagram;
        StationAddress station;
        QString shown; // the station as the operator gave it
        quint16 port = 0;
    };
    struct Lookup
    {
        bool answered = false; // an answer came (it may be old)
        bool underWay = false;
        QList<QHostAddress> addresses; // those a station can answer from
        QString error;
        QElapsedTimer age; // since the answer came
    };

    void deliverWaiting();
    bool isFromStation(qsizetype index) const;
    const Lookup *freshLookup(const QString &name) const;
    void startLookup(const QString &name);
    void lookupFinished(const QString &name, const QHostInfo &info);
    void updateAcceptedSenders();
    void sendWaiting();
    bool sendTo(const Pending &pending, const QHostAddress &address);

    ReceivePath m_path;
    DatagramSocket *m_socket = nullptr;
    DatagramBatch m_batch;
    QString m_remoteHost;
    StationAddress m_remote;
    AddressKey m_remoteKey{};
    quint32 m_remoteScope = 0;
    std::vector<AddressKey> m_nameKeys; // where the current name was found
    QHash<QString, Lookup> m_lookups;   // by name, lower case
    std::deque<Pending> m_pending;
    quint16 m_remotePort = 0;
    quint16 m_requestedPort = 0;
    qint64 m_ignored = 0;
    qsizetype m_maxPerWake = kMaxDatagramsPerWake;
};
