#pragma once

#include "datagrambatch.h"
#include "datagramsocket.h"
#include "linkconstants.h"
#include "namewaitqueue.h"
#include "receivepath.h"
#include "receiveround.h"
#include "sharedportsocket.h"
#include "stationaddress.h"

#include <QObject>
#include <QString>

#include <chrono>

class NameLookup;

// Why a request to a station could not go.
enum class SendFailure {
    BadAddress,       // its text is no address or name a request can go to, or its port is 0
    NameNotFound,     // its name was not found, or only at addresses no station answers from
    NameServerSilent, // the name server did not answer in time
    SendRefused,      // the system refused the datagram
    LookupsBusy,      // no lookup of its name could be made: too many were waiting, or no thread would start
};

// What every endpoint does the same way, whether it serves one station (the
// window) or many (the fleet, the exporter): one bound socket, the capped
// receive loop, name lookups that block nothing, and requests to a name that
// wait for its lookup (in the order they were sent, each at most
// lookupTimeout) and then go to its first usable address.
//
// Requests carry the endpoint's index of their station; failures come back
// with it through failed(), with the reason in words, never thrown. A handler
// of any signal may close the endpoint or delete it: nothing more is sent or
// delivered then.
class EndpointCore : public QObject
{
    Q_OBJECT
public:
    explicit EndpointCore(ReceivePath path, QObject *parent = nullptr);

    BindError bind(quint16 localPort);
    void close();
    bool isBound() const { return m_socket->isBound(); }
    quint16 localPort() const { return m_socket->localPort(); }
    int receiveBufferSize() const { return m_socket->receiveBufferSize(); }
    qint64 systemDropCount() const { return m_socket->systemDropCount(); }

    // Whether the port is shared with this machine's other peer A processes
    // (SharedPortSocket); set before bind().
    void setPortSharing(const PortShare &share) { m_shared->setSharing(share); }
    // Senders whose datagrams it takes through a holder without asking them.
    void watch(const std::vector<AddressKey> &senders) { m_shared->watch(senders); }
    // Whether it asks through another process that holds the port.
    bool asksThroughHolder() const { return m_shared->asksThroughHolder(); }
    // Whether, closed, it still serves processes that asked through it
    // (othersServed() follows once they have gone).
    bool servesOthers() const { return m_shared->servesOthers(); }
    void refuseNewcomers() { m_shared->refuseNewcomers(); }

    NameLookup &names() { return *m_names; }
    // The socket, for a reader on a thread of its own (ReplyReader).
    DatagramSocket &socket() { return *m_socket; }
    void setLookupTimeout(std::chrono::milliseconds timeout) { m_lookupTimeout = timeout; }
    std::chrono::milliseconds lookupTimeout() const { return m_lookupTimeout; }

    // Sends datagram to the station at to (read from shown, as the operator
    // gave it) and port: at once to an address or a name whose answer is
    // fresh, else once its name is found. Returns false, and raises failed(),
    // when it will not go.
    bool send(int station, const StationAddress &to, const QString &shown, QByteArrayView datagram, quint16 port);
    // Requests waiting for a name: all, or the station's.
    qsizetype waitingCount() const { return m_waiting->count(); }
    bool stationWaits(int station) const { return m_waiting->stationWaits(station); }
    // Gives up the station's requests that wait for name: as failed
    // (SendFailure::NameServerSilent) when refuse is set, else silently.
    void dropWaiting(int station, const QString &name, bool refuse);

    // Reads the datagrams that wait, at most maxCount (readRound()), and
    // calls deliver(batch, index) for each in arrival order. deliver returns
    // false to stop: it must do so when the endpoint was closed or deleted.
    template <typename Deliver>
    void receive(qsizetype maxCount, Deliver &&deliver)
    {
        if (!m_socket->isBound())
            return;
        readRound(*m_socket, m_batch, maxCount, [&](const DatagramBatch &batch) {
            for (qsizetype i = 0; i < batch.count(); ++i) {
                if (!deliver(batch, i))
                    return false;
            }
            return m_socket->isBound();
        });
    }

signals:
    void readyRead();
    // The last process that asked through this one after close() has gone.
    void othersServed();
    // A lookup of name answered; requests that waited for it go out after.
    void nameAnswered(const QString &name);
    // Where a station's name was found, as a request goes to it.
    void addressesFound(int station, const QList<QHostAddress> &addresses);
    void sent(int station, const QHostAddress &to);
    void failed(int station, SendFailure failure, const QString &reason);

private:
    using Request = NameWaitQueue::Request;

    void releaseName(const QString &name);
    void refuseName(const QString &name, const QString &why);
    void refuseOverdue();
    void forgetIfUnwanted(const QString &name);
    bool sendToName(const Request &request, const ResolvedHost &answer);
    bool sendTo(const Request &request, const QHostAddress &address);

    SharedPortSocket *m_shared = nullptr;
    DatagramSocket *m_socket = nullptr; // the same, as any socket
    NameLookup *m_names = nullptr;
    NameWaitQueue *m_waiting = nullptr;
    DatagramBatch m_batch;
    std::chrono::milliseconds m_lookupTimeout = kLookupTimeout;
};

// Why the station's name was not answered in time, for any mode.
QString nameServerSilence(const QString &name);
