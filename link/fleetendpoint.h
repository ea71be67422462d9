#pragma once

#include "endpointcore.h"
#include "stationaddress.h"
#include "stationsender.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <unordered_map>
#include <vector>

// One bound local port shared by many stations, by the same rules as
// UdpEndpoint's one station: each is given as the operator types it
// (parseStationAddress()); a name is looked up once, without blocking, and
// its station answers from any address it was found at. A datagram goes to
// every station that has its sender's address (StationSender), and to no
// other.
class FleetEndpoint : public QObject
{
    Q_OBJECT
public:
    using Failure = SendFailure;

    explicit FleetEndpoint(QObject *parent = nullptr);

    // Whether and how the port is shared with this machine's other peer A processes; set before bind().
    void setPortSharing(const PortShare &share) { m_core->setPortSharing(share); }
    bool asksThroughHolder() const { return m_core->asksThroughHolder(); }
    // Whether, closed, it still serves processes that asked through it.
    bool servesOthers() const { return m_core->servesOthers(); }
    void refuseNewcomers() { m_core->refuseNewcomers(); }
    BindError bind(quint16 localPort) { return m_core->bind(localPort); }
    quint16 localPort() const { return m_core->localPort(); }
    void close() { m_core->close(); }

    // Adds a station; returns its index: from 0 in the order added, or that
    // of a station removed before. address is text as parseStationAddress()
    // read it, for a caller that read it already.
    int addStation(const QString &text);
    int addStation(const StationAddress &address, const QString &text);
    // Forgets a station: nothing more goes to it, and its replies are no
    // longer delivered. Its index may be given to the next station added.
    void removeStation(int station);
    // Datagrams that came from no station's address, since bound.
    qint64 ignoredCount() const { return m_ignored; }
    // Datagrams the system dropped with its receive buffer full; -1 where it does not tell.
    qint64 systemDropCount() const { return m_core->systemDropCount(); }
    // Sends datagram to the station's port, at once or once its name is
    // found (at most lookupTimeout later). Returns false, and raises
    // stationFailed(), when it will not go.
    bool send(int station, QByteArrayView datagram, quint16 port);
    void setLookupTimeout(std::chrono::milliseconds timeout) { m_core->setLookupTimeout(timeout); }
    // Whether a request to the station still waits for the name server.
    bool waitsForName(int station) const { return m_core->stationWaits(station); }
    // Whether the station's name lookups are at their bound: a request to a
    // name that must be looked up now would be refused (LookupsBusy).
    bool lookupsFull() const;
    // Gives up such requests now, as when their lookup time is up: raises
    // stationFailed() with Failure::NameServerSilent.
    void refuseWaiting(int station);

signals:
    // data is valid only while the signal runs.
    void datagramArrived(int station, QByteArrayView data, const AddressKey &sender);
    void stationFailed(int station, SendFailure failure, const QString &reason);
    // The last process that asked through this one after close() has gone.
    void othersServed();

private:
    struct Station
    {
        StationAddress address;
        QString text;
        std::vector<AddressKey> heardFrom; // the senders it listens to
    };
    struct Listener
    {
        int station = 0;
        StationSender from;
    };
    struct KeyHash
    {
        size_t operator()(const AddressKey &key) const;
    };

    void deliverWaiting();
    void listen(int station, const QHostAddress &address);

    EndpointCore *m_core = nullptr;
    std::vector<Station> m_stations;
    std::unordered_map<AddressKey, std::vector<Listener>, KeyHash> m_bySender;
    std::vector<int> m_free; // indices of removed stations
    qint64 m_ignored = 0;
};
