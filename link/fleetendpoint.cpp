#include "fleetendpoint.h"

#include "namelookup.h"
#include "readabletext.h"
#include "receivepath.h"
#include "socketaddress.h"
#include "takeif.h"

#include <QPointer>

#include <algorithm>

size_t FleetEndpoint::KeyHash::operator()(const AddressKey &key) const
{
    size_t hash = 14695981039346656037ULL; // FNV-1a
    for (const std::uint8_t octet : key)
        hash = (hash ^ octet) * 1099511628211ULL;
    return hash;
}

FleetEndpoint::FleetEndpoint(QObject *parent)
    : QObject(parent)
    , m_socket(createDatagramSocket(defaultReceivePath(), this))
    , m_names(new NameLookup(this))
{
    connect(m_socket, &DatagramSocket::readyRead, this, &FleetEndpoint::deliverWaiting);
    connect(m_names, &NameLookup::answered, this, &FleetEndpoint::nameAnswered);
    connect(m_names, &NameLookup::refused, this, &FleetEndpoint::nameRefused);
    m_overdue.setSingleShot(true);
    connect(&m_overdue, &QTimer::timeout, this, &FleetEndpoint::refuseOverdue);
}

FleetEndpoint::~FleetEndpoint() = default;

BindError FleetEndpoint::bind(quint16 localPort)
{
    return m_socket->bind(localPort);
}

quint16 FleetEndpoint::localPort() const
{
    return m_socket->localPort();
}

void FleetEndpoint::close()
{
    m_waiting.clear();
    m_due.clear();
    for (Station &station : m_stations)
        station.waiting = 0;
    m_overdue.stop();
    m_socket->close();
}

int FleetEndpoint::addStation(const QString &text)
{
    int index = int(m_stations.size());
    if (m_free.empty()) {
        m_stations.push_back(Station{parseStationAddress(text), text, {}});
    } else {
        index = m_free.back();
        m_free.pop_back();
        m_stations[size_t(index)] = Station{parseStationAddress(text), text, {}};
    }
    const StationAddress &address = m_stations[size_t(index)].address;
    if (address.kind == StationAddress::Kind::Literal)
        listen(index, address.address);
    return index;
}

void FleetEndpoint::removeStation(int station)
{
    Station &removed = m_stations.at(size_t(station));
    for (const AddressKey &key : removed.heardFrom) {
        const auto found = m_bySender.find(key);
        if (found == m_bySender.end())
            continue;
        std::vector<Listener> &listeners = found->second;
        listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                       [station](const Listener &listener) { return listener.station == station; }),
                        listeners.end());
        if (listeners.empty())
            m_bySender.erase(found);
    }
    takeWaiting(station, false);
    removed = Station{};
    m_free.push_back(station);
}

qint64 FleetEndpoint::systemDropCount() const
{
    return m_socket->systemDropCount();
}

void FleetEndpoint::listen(int station, const QHostAddress &address)
{
    const AddressKey key = addressKey(address);
    std::vector<Listener> &listeners = m_bySender[key];
    const bool listening = std::any_of(listeners.begin(), listeners.end(),
                                       [station](const Listener &listener) { return listener.station == station; });
    if (!listening) {
        listeners.push_back(Listener{station, interfaceIndexOf(address)});
        m_stations[size_t(station)].heardFrom.push_back(key);
    }
}

bool FleetEndpoint::send(int station, QByteArrayView datagram, quint16 port)
{
    const Station &target = m_stations.at(size_t(station));
    if (!target.address.isValid()) {
        emit stationFailed(station, Failure::BadAddress, target.address.error);
        return false;
    }
    if (target.address.kind == StationAddress::Kind::Literal)
        return sendTo(station, datagram, target.address.address, port);
    if (const ResolvedHost *answer = m_names->freshAnswer(target.address.name))
        return sendToName(station, datagram, port, *answer);
    const QString name = target.address.name.toLower();
    const QDeadlineTimer deadline(m_lookupTimeout);
    m_waiting[name].push_back(Pending{station, datagram.toByteArray(), port, deadline});
    m_due.push_back(Due{deadline, name, station});
    ++m_stations[size_t(station)].waiting;
    m_names->lookUp(name);
    armOverdue();
    return true;
}

bool FleetEndpoint::sendToName(int station, QByteArrayView datagram, quint16 port, const ResolvedHost &answer)
{
    QString why;
    const QList<QHostAddress> addresses = usableAddresses(answer, &why);
    for (const QHostAddress &address : addresses)
        listen(station, address);
    if (addresses.isEmpty()) {
        emit stationFailed(station, Failure::NameNotFound,
                           QStringLiteral("the station name %1 could not be found (%2)")
                               .arg(quoted(m_stations.at(size_t(station)).address.name), why));
        return false;
    }
    return sendTo(station, datagram, addresses.first(), port);
}

void FleetEndpoint::nameAnswered(const QString &name)
{
    const ResolvedHost *answer = m_names->lastAnswer(name);
    if (!answer)
        return;
    const ResolvedHost found = *answer;
    const std::vector<Pending> ready = m_waiting.take(name.toLower());
    for (const Pending &request : ready)
        --m_stations[size_t(request.station)].waiting;
    const QPointer<FleetEndpoint> alive(this);
    for (const Pending &request : ready) {
        sendToName(request.station, request.datagram, request.port, found);
        if (!alive || !m_socket->isBound())
            return;
    }
}

void FleetEndpoint::nameRefused(const QString &name, const QString &why)
{
    const std::vector<Pending> refused = m_waiting.take(name.toLower());
    for (const Pending &request : refused)
        --m_stations[size_t(request.station)].waiting;
    const QPointer<FleetEndpoint> alive(this);
    for (const Pending &request : refused) {
        emit stationFailed(request.station, Failure::LookupsBusy,
                           QStringLiteral("the station name %1 could not be looked up: %2")
                               .arg(quoted(m_stations.at(size_t(request.station)).address.name), why));
        if (!alive)
            return;
    }
}

std::vector<FleetEndpoint::Pending> FleetEndpoint::takeWaiting(int station, bool overdueOnly)
{
    Station &target = m_stations.at(size_t(station));
    if (target.waiting == 0)
        return {};
    const QString name = target.address.name.toLower();
    const auto found = m_waiting.find(name);
    if (found == m_waiting.end())
        return {};
    std::vector<Pending> taken = takeIf(*found, [station, overdueOnly](const Pending &request) {
        return request.station == station && (!overdueOnly || request.deadline.hasExpired());
    });
    target.waiting -= int(taken.size());
    if (found->empty()) {
        m_waiting.remove(name);
        m_names->abandon(name);
    }
    return taken;
}

void FleetEndpoint::armOverdue()
{
    if (m_due.empty()) {
        m_overdue.stop();
        return;
    }
    if (!m_overdue.isActive())
        m_overdue.start(std::chrono::milliseconds(std::max<qint64>(0, m_due.front().deadline.remainingTime())));
}

void FleetEndpoint::refuseOverdue()
{
    // Entries of requests released since are passed over.
    std::vector<int> overdue;
    while (!m_due.empty() && m_due.front().deadline.hasExpired()) {
        const int station = m_due.front().station;
        m_due.pop_front();
        if (!takeWaiting(station, true).empty())
            overdue.push_back(station);
    }
    armOverdue();
    const QPointer<FleetEndpoint> alive(this);
    for (const int station : overdue) {
        emit stationFailed(station, Failure::NameServerSilent, nameServerSilence(station));
        if (!alive)
            return;
    }
}

QString FleetEndpoint::nameServerSilence(int station) const
{
    return QStringLiteral("the name server did not answer in time for the station name %1")
        .arg(quoted(m_stations.at(size_t(station)).address.name));
}

bool FleetEndpoint::lookupsFull() const
{
    return m_names->waiting() >= NameLookup::kMaxWaiting;
}

bool FleetEndpoint::waitsForName(int station) const
{
    return m_stations.at(size_t(station)).waiting > 0;
}

void FleetEndpoint::refuseWaiting(int station)
{
    if (takeWaiting(station, false).empty())
        return;
    emit stationFailed(station, Failure::NameServerSilent, nameServerSilence(station));
}

bool FleetEndpoint::sendTo(int station, QByteArrayView datagram, const QHostAddress &address, quint16 port)
{
    if (!m_socket->isBound())
        return false;
    const QString error = m_socket->send(datagram, address, port);
    if (!error.isEmpty()) {
        emit stationFailed(
            station, Failure::SendRefused,
            QStringLiteral("sending to %1 port %2 failed: %3").arg(address.toString(), QString::number(port), error));
        return false;
    }
    return true;
}

void FleetEndpoint::deliverWaiting()
{
    const QPointer<FleetEndpoint> alive(this);
    qsizetype read = 0;
    while (read < kMaxDatagramsPerWake && m_socket->isBound()) {
        const qsizetype n = m_socket->receive(m_batch, qMin<qsizetype>(64, kMaxDatagramsPerWake - read));
        if (n == 0)
            break;
        read += n;
        for (qsizetype i = 0; i < n; ++i) {
            const auto found = m_bySender.find(m_batch.sender(i));
            if (found == m_bySender.end()) {
                ++m_ignored;
                continue;
            }
            // A link-local station hears its address on its own link only.
            std::vector<int> stations;
            for (const Listener &listener : found->second) {
                if (listener.scope == 0 || listener.scope == m_batch.scope(i))
                    stations.push_back(listener.station);
            }
            if (stations.empty())
                ++m_ignored;
            for (const int station : stations) {
                emit datagramReceived(station, m_batch.data(i), m_batch.sender(i));
                if (!alive || !m_socket->isBound())
                    return;
            }
        }
    }
}
