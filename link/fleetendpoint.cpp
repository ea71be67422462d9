/*
 * Lets many stations share one EndpointCore and sorts what arrives by sender. listen() ties an
 * address to a station: at once for a literal address, and for a name when the core reports where
 * it was found. The tie is kept twice, in m_bySender to find the stations of a sender and in the
 * station's heardFrom to undo it, so both must change together. deliverWaiting() then raises one
 * signal for each station that hears a datagram.
 */
#include "fleetendpoint.h"

#include "namelookup.h"
#include "receivepath.h"

#include <QPointer>

#include <algorithm>

size_t FleetEndpoint::KeyHash::operator()(const AddressKey &key) const
{
    // The multiplication is meant to overflow: unsigned arithmetic wraps.
    size_t hash = 14695981039346656037ULL; // FNV-1a
    for (const std::uint8_t octet : key)
        hash = (hash ^ octet) * 1099511628211ULL;
    return hash;
}

FleetEndpoint::FleetEndpoint(QObject *parent)
    : QObject(parent)
    , m_core(new EndpointCore(defaultReceivePath(), this))
{
    connect(m_core, &EndpointCore::readyRead, this, &FleetEndpoint::deliverWaiting);
    connect(m_core, &EndpointCore::failed, this, &FleetEndpoint::stationFailed);
    connect(m_core, &EndpointCore::othersServed, this, &FleetEndpoint::othersServed);
    // Every address found is listened to, though the request goes only to the first, so a reply
    // from another one still reaches the station.
    connect(m_core, &EndpointCore::addressesFound, this, [this](int station, const QList<QHostAddress> &addresses) {
        for (const QHostAddress &address : addresses)
            listen(station, address);
    });
}

int FleetEndpoint::addStation(const QString &text)
{
    return addStation(parseStationAddress(text), text);
}

int FleetEndpoint::addStation(const StationAddress &address, const QString &text)
{
    int index = int(m_stations.size());
    if (m_free.empty()) {
        m_stations.push_back(Station{address, text, {}});
    } else {
        // The index freed last is reused first, and other stations keep theirs: with 0, 1 and 2
        // added, then 1 and 0 removed, the next stations get 0, 1 and 3.
        index = m_free.back();
        m_free.pop_back();
        m_stations[size_t(index)] = Station{address, text, {}};
    }
    if (address.kind == StationAddress::Kind::Literal)
        listen(index, address.address);
    return index;
}

void FleetEndpoint::removeStation(int station)
{
    Station &removed = m_stations.at(size_t(station));
    // heardFrom names the only entries to visit, so the whole map need not be searched.
    for (const AddressKey &key : removed.heardFrom) {
        const auto found = m_bySender.find(key);
        if (found == m_bySender.end())
            continue;
        std::vector<Listener> &listeners = found->second;
        listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                       [station](const Listener &listener) { return listener.station == station; }),
                        listeners.end());
        // Other stations at the same address keep the entry; it goes with its last listener.
        if (listeners.empty())
            m_bySender.erase(found);
    }
    // Must come before the index is freed, or a waiting request could go out under the next
    // station's index. It also reads the name from the slot that the next line clears.
    m_core->dropWaiting(station, removed.address.name, false);
    removed = Station{};
    m_free.push_back(station);
}

void FleetEndpoint::listen(int station, const QHostAddress &address)
{
    // Whether the station hears this sender already: its own few addresses
    // are looked through, never every station that hears the sender.
    const StationSender from = stationSender(address);
    std::vector<AddressKey> &heardFrom = m_stations[size_t(station)].heardFrom;
    if (std::find(heardFrom.begin(), heardFrom.end(), from.key) != heardFrom.end())
        return;
    m_bySender[from.key].push_back(Listener{station, from});
    heardFrom.push_back(from.key);
}

bool FleetEndpoint::send(int station, QByteArrayView datagram, quint16 port)
{
    const Station &target = m_stations.at(size_t(station));
    return m_core->send(station, target.address, target.text, datagram, port);
}

bool FleetEndpoint::lookupsFull() const
{
    return m_core->names().waiting() >= NameLookup::kMaxWaiting;
}

void FleetEndpoint::refuseWaiting(int station)
{
    m_core->dropWaiting(station, m_stations.at(size_t(station)).address.name, true);
}

void FleetEndpoint::deliverWaiting()
{
    const QPointer<FleetEndpoint> alive(this);
    m_core->receive(kMaxDatagramsPerWake, [&](const DatagramBatch &batch, qsizetype i) {
        const AddressKey &sender = batch.sender(i);
        const auto found = m_bySender.find(sender);
        if (found == m_bySender.end()) {
            // Counted once per datagram; true lets the rest of the batch go on.
            ++m_ignored;
            return true;
        }
        // Those that hear it, before any handler runs: a handler may add or
        // remove stations.
        std::vector<int> stations;
        for (const Listener &listener : found->second) {
            // The map's key holds no scope, so a sender that was found may still be turned down
            // here.
            if (listener.from.accepts(sender, batch.scope(i)))
                stations.push_back(listener.station);
        }
        if (stations.empty())
            ++m_ignored;
        for (const int station : stations) {
            // Two stations given the same address both get the datagram, as two signals over the
            // same bytes.
            emit datagramArrived(station, batch.data(i), sender);
            // The order matters: m_core may be read only while this object exists. False ends the
            // core's receive loop too.
            if (!alive || !m_core->isBound())
                return false;
        }
        return true;
    });
}
