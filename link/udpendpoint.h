#pragma once

#include "endpointcore.h"
#include "replyhandoff.h"
#include "replyreader.h"
#include "replyrows.h"
#include "senderfilter.h"
#include "stationaddress.h"
#include "stationsender.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

// A UDP endpoint: one bound local port, one remote host and port.
//
// The remote host is an address or a host name (parseStationAddress()). A
// name is looked up (NameLookup) without blocking, as soon as it is set. A
// request to an address, or to a name whose answer is known, goes out at
// once; one to a name being looked up waits for that lookup only, for at
// most the lookup timeout, and then is refused. Requests to one name go out
// in the order they were sent, each to the station that was set when it was
// sent.
//
// Datagrams go out and come in as bytes, so every byte 0..255 survives.
// They are read on a thread of their own (ReplyReader) for as long as the
// port is open, so that a busy event loop does not leave them to overflow
// the receive buffer. Only datagrams whose sender is the remote host (for a
// name, any address it was found at) are taken: the station's replies come
// cut into rows, in arrival order, through repliesReceived(), about a
// wake-up's worth at a time (kMaxDatagramsPerWake replies, or a full
// ReplyRows), so that a flood never freezes the event loop. After every
// wake-up that delivered something, deliveryFinished() is raised.
//
// Failures (port in use, unusable address, a name not found or not answered
// in time, failed send) are reported through errorOccurred() with a message
// for the operator, never thrown. A handler of any signal may close the
// endpoint or delete it: nothing more is sent or delivered then.
class UdpEndpoint : public QObject
{
    Q_OBJECT

public:
    explicit UdpEndpoint(QObject *parent = nullptr);
    explicit UdpEndpoint(ReceivePath path, QObject *parent = nullptr);
    ~UdpEndpoint() override;

    ReceivePath receivePath() const { return m_path; }

    QString remoteHost() const { return m_remoteHost; }
    // The remote host as read (parseStationAddress()), with why it is
    // refused when it is.
    const StationAddress &remote() const { return m_remote; }
    void setRemoteHost(const QString &host);
    quint16 remotePort() const { return m_remotePort; }
    void setRemotePort(quint16 port) { m_remotePort = port; }

    // Whether the port is shared with this machine's other peer A processes,
    // and how (SharedPortSocket); set before bind().
    void setPortSharing(const PortShare &share) { m_core->setPortSharing(share); }
    // Whether its datagrams go through another peer A that holds the port.
    bool asksThroughHolder() const { return m_core->asksThroughHolder(); }
    // Closed, whether it still serves others that asked through it
    // (othersServed() follows once they have gone).
    bool servesOthers() const { return m_core->servesOthers(); }
    // Closed and serving others: takes no newcomer from now on.
    void refuseNewcomers() { m_core->refuseNewcomers(); }

    // Binds the local port on all addresses, exclusively. Port 0 picks a free one.
    bool bind(quint16 localPort);
    // Whether the last bind() failed because another socket holds the port.
    bool portWasInUse() const { return m_portWasInUse; }
    // Sends one datagram to the remote host and port, at once or once its
    // name is found. Returns false when it will not go (errorOccurred() says why).
    bool send(QByteArrayView datagram);
    // Datagrams waiting for a name's lookup.
    qsizetype pendingCount() const { return m_core->waitingCount(); }
    // How long a request waits for its name's lookup (kLookupTimeout).
    void setLookupTimeout(std::chrono::milliseconds timeout) { m_core->setLookupTimeout(timeout); }
    std::chrono::milliseconds lookupTimeout() const { return m_core->lookupTimeout(); }

    // Whether the receive thread runs now: from bind() to close().
    bool isReading() const { return m_reader && m_reader->isRunning(); }
    // Whether the receive thread got a raised priority from the system.
    bool readsAtRaisedPriority() const { return isReading() && m_reader->hasRaisedPriority(); }

    // Stops the receive thread and closes the port: nothing more is delivered.
    void close();
    bool isBound() const { return m_core->isBound(); }
    quint16 localPort() const { return m_core->localPort(); }
    int receiveBufferSize() const { return m_core->receiveBufferSize(); }
    // Datagrams that came from another sender than the remote host, and were
    // not delivered.
    qint64 ignoredCount() const { return m_ignored; }
    // Datagrams the system dropped before they could be read (its receive
    // buffer was full); -1 where the system does not tell.
    qint64 systemDropCount() const { return m_core->systemDropCount(); }

signals:
    // The rows of one or more replies, read on the receive thread; valid
    // only while the signal runs: connect directly, and copy them or take
    // their memory over (ReplyRows::swapStorage()).
    void repliesReceived(ReplyRows &rows);
    void deliveryFinished();
    // After a wake-up that ignored datagrams from other senders.
    void datagramsIgnored();
    // A datagram went out, to this address.
    void datagramSent(const QHostAddress &to);
    void errorOccurred(const QString &message);
    // The last process that asked through this one after close() has gone.
    void othersServed();

private:
    void deliverRows();
    void startReader();
    void stopReader();
    void updateAcceptedSenders();
    void reportFailure(SendFailure failure, const QString &reason);

    ReceivePath m_path;
    EndpointCore *m_core = nullptr;
    QString m_remoteHost;
    StationAddress m_remote;
    SenderFilter m_filter; // the remote host's address, or where its name was found
    ReplyHandoff m_handoff{kReplyHandoffBytes};
    std::unique_ptr<ReplyReader> m_reader;
    ReplyRows m_taken; // the rows being delivered
    quint16 m_remotePort = 0;
    quint16 m_requestedPort = 0;
    bool m_portWasInUse = false;
    qint64 m_ignored = 0;
};
