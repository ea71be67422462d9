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
    for (const std::uint8_t byte : key)
        hash = (hash ^ byte) * 1099511628211ULL;
    return hash;
}

FleetEndpoint::FleetEndpoint(QObject *parent)
    : QObject(parent)
    , m_socket(createDatagramSocket(defaultReceivePath(), this))
    , m_names(new NameLookup(this))
{
    connect(m_socket, &DatagramSocket::readyRead, this, &FleetEndpoint::deliverWaiting);
    connect(m_names, &NameLookup::answered, this, &FleetEndpoint::nameAnswered);
    m_overdue.setInterval(50);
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
    m_pending.clear();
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
    takeIf(m_pending, [station](const Pending &request) { return request.station == station; });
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
    m_pending.push_back(Pending{station, datagram.toByteArray(), port, QDeadlineTimer(m_lookupTimeout)});
    m_names->lookUp(target.address.name);
    m_overdue.start();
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
    const std::vector<Pending> ready = takeIf(m_pending, [&](const Pending &request) {
        return m_stations.at(size_t(request.station)).address.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    const QPointer<FleetEndpoint> alive(this);
    for (const Pending &request : ready) {
        sendToName(request.station, request.datagram, request.port, found);
        if (!alive || !m_socket->isBound())
            return;
    }
}

void FleetEndpoint::refuseOverdue()
{
    const std::vector<Pending> overdue =
        takeIf(m_pending, [](const Pending &request) { return request.deadline.hasExpired(); });
    if (m_pending.empty())
        m_overdue.stop();
    const QPointer<FleetEndpoint> alive(this);
    for (const Pending &request : overdue) {
        emit stationFailed(request.station, Failure::NameServerSilent, nameServerSilence(request.station));
        if (!alive)
            return;
    }
}

QString FleetEndpoint::nameServerSilence(int station) const
{
    return QStringLiteral("the name server did not answer in time for the station name %1")
        .arg(quoted(m_stations.at(size_t(station)).address.name));
}

bool FleetEndpoint::waitsForName(int station) const
{
    return std::any_of(m_pending.begin(), m_pending.end(),
                       [station](const Pending &request) { return request.station == station; });
}

void FleetEndpoint::refuseWaiting(int station)
{
    if (takeIf(m_pending, [station](const Pending &request) { return request.station == station; }).empty())
        return;
    if (m_pending.empty())
        m_overdue.stop();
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
