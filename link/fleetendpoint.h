#pragma once

#include "datagrambatch.h"
#include "datagramsocket.h"
#include "hostresolver.h"
#include "stationaddress.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QHash>

#include <chrono>
#include <deque>
#include <unordered_map>
#include <vector>

class NameLookup;

// One bound local port shared by many stations, by the same rules as
// UdpEndpoint's one station: each is given as the operator types it
// (parseStationAddress()); a name is looked up once, without blocking, and
// its station answers from any address it was found at. A datagram goes to
// every station that has its sender's address, and to no other.
class FleetEndpoint : public QObject
{
    Q_OBJECT
public:
    // Why a request to a station could not go.
    enum class Failure {
        BadAddress,       // its text is no address or name a request can go to
        NameNotFound,     // its name was not found, or only at addresses no station answers from
        NameServerSilent, // the name server did not answer in time
        SendRefused,      // the system refused the datagram
        LookupsBusy,      // no lookup of its name could be made: too many were waiting, or no thread would start
    };

    static constexpr int kMaxDatagramsPerWake = 1000;

    explicit FleetEndpoint(QObject *parent = nullptr);
    ~FleetEndpoint() override;

    BindError bind(quint16 localPort);
    quint16 localPort() const;
    void close();

    // Adds a station; returns its index: from 0 in the order added, or that
    // of a station removed before.
    int addStation(const QString &text);
    // Forgets a station: nothing more goes to it, and its replies are no
    // longer delivered. Its index may be given to the next station added.
    void removeStation(int station);
    // Datagrams that came from no station's address, since bound.
    qint64 ignoredCount() const { return m_ignored; }
    // Datagrams the system dropped with its receive buffer full; -1 where it does not tell.
    qint64 systemDropCount() const;
    // Sends datagram to the station's port, at once or once its name is
    // found (at most lookupTimeout later). Returns false, and raises
    // stationFailed(), when it will not go.
    bool send(int station, QByteArrayView datagram, quint16 port);
    void setLookupTimeout(std::chrono::milliseconds timeout) { m_lookupTimeout = timeout; }
    // Whether a request to the station still waits for the name server.
    bool waitsForName(int station) const;
    // Whether the station's name lookups are at their bound: a request to a
    // name that must be looked up now would be refused (LookupsBusy).
    bool lookupsFull() const;
    // Gives up such requests now, as when their lookup time is up: raises
    // stationFailed() with Failure::NameServerSilent.
    void refuseWaiting(int station);

signals:
    // data is valid only while the signal runs.
    void datagramReceived(int station, QByteArrayView data, const AddressKey &sender);
    void stationFailed(int station, FleetEndpoint::Failure failure, const QString &reason);

private:
    struct Station
    {
        StationAddress address;
        QString text;
        std::vector<AddressKey> heardFrom; // the senders it listens to
        int waiting = 0;                   // its requests waiting for its name
    };
    // A station that listens to a sender: on the sender's link only, for a
    // link-local address given with its interface (scope 0: any).
    struct Listener
    {
        int station = 0;
        quint32 scope = 0;
    };
    struct Pending
    {
        int station = 0;
        QByteArray datagram;
        quint16 port = 0;
        QDeadlineTimer deadline;
    };
    // When a request that waits for a name is given up: in the order they
    // were made, so (with one lookup time for all) by deadline.
    struct Due
    {
        QDeadlineTimer deadline;
        QString name; // lower case
        int station = 0;
    };
    struct KeyHash
    {
        size_t operator()(const AddressKey &key) const;
    };

    void deliverWaiting();
    void nameAnswered(const QString &name);
    void nameRefused(const QString &name, const QString &why);
    // Takes the station's requests that wait for its name; those overdue
    // only, or all. The name's lookup is abandoned once nobody waits for it.
    std::vector<Pending> takeWaiting(int station, bool overdueOnly);
    void armOverdue();
    bool sendToName(int station, QByteArrayView datagram, quint16 port, const ResolvedHost &answer);
    void refuseOverdue();
    QString nameServerSilence(int station) const;
    bool sendTo(int station, QByteArrayView datagram, const QHostAddress &address, quint16 port);
    void listen(int station, const QHostAddress &address);

    DatagramSocket *m_socket = nullptr;
    NameLookup *m_names = nullptr;
    QTimer m_overdue;
    DatagramBatch m_batch;
    std::vector<Station> m_stations;
    std::unordered_map<AddressKey, std::vector<Listener>, KeyHash> m_bySender;
    std::vector<int> m_free;                        // indices of removed stations
    QHash<QString, std::vector<Pending>> m_waiting; // requests waiting for their names, by name in lower case
    std::deque<Due> m_due;
    qint64 m_ignored = 0;
    std::chrono::milliseconds m_lookupTimeout{5000};
};
