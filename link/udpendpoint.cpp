#include "udpendpoint.h"

#include <QByteArray>
#include <QHostInfo>

#include <algorithm>

namespace {
constexpr qsizetype kReceiveChunk = 64;
}

UdpEndpoint::UdpEndpoint(QObject *parent)
    : UdpEndpoint(defaultReceivePath(), parent)
{
}

UdpEndpoint::UdpEndpoint(ReceivePath path, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_socket(createDatagramSocket(path, this))
    , m_remote(parseStationAddress(QString()))
{
    connect(m_socket, &DatagramSocket::readyRead, this, &UdpEndpoint::deliverWaiting);
}

void UdpEndpoint::setRemoteHost(const QString &host)
{
    m_remoteHost = host;
    m_remote = parseStationAddress(host);
    m_remoteKey = m_remote.kind == StationAddress::Kind::Literal ? addressKey(m_remote.address) : AddressKey{};
    m_remoteScope = m_remote.address.scopeId().toUInt();
    // A name is looked up at once, so that the station's replies are taken
    // from the moment it is found, not only after the next request.
    if (m_remote.kind == StationAddress::Kind::Name && !freshLookup(m_remote.name))
        startLookup(m_remote.name);
    updateAcceptedSenders();
}

bool UdpEndpoint::bind(quint16 localPort)
{
    m_requestedPort = localPort;
    const QString error = m_socket->bind(localPort);
    if (!error.isEmpty()) {
        emit errorOccurred(QStringLiteral("Cannot open UDP port %1 to listen for the station: %2. "
                                          "Another program, or another copy of peer A, may be using it; "
                                          "close it and start peer A again.")
                               .arg(QString::number(localPort), error));
        return false;
    }
    return true;
}

bool UdpEndpoint::send(QByteArrayView datagram)
{
    if (!m_socket->isBound()) {
        emit errorOccurred(QStringLiteral("Nothing was sent: UDP port %1 is not open, so no answer could "
                                          "come back.")
                               .arg(m_requestedPort));
        return false;
    }
    if (!m_remote.isValid()) {
        emit errorOccurred(QStringLiteral("Nothing was sent: %1.").arg(m_remote.error));
        return false;
    }
    if (m_remotePort == 0) {
        emit errorOccurred(QStringLiteral("Nothing was sent: remote port 0 is not a UDP port."));
        return false;
    }
    m_pending.push_back(Pending{datagram.toByteArray(), m_remote, m_remoteHost, m_remotePort});
    // A name found long ago (or not found) is looked up again.
    if (m_remote.kind == StationAddress::Kind::Name && !freshLookup(m_remote.name))
        startLookup(m_remote.name);
    sendWaiting();
    return true;
}

const UdpEndpoint::Lookup *UdpEndpoint::freshLookup(const QString &name) const
{
    const auto found = m_lookups.constFind(name.toLower());
    if (found == m_lookups.constEnd() || !found->answered || found->age.hasExpired(kLookupReuseMs))
        return nullptr;
    return &*found;
}

void UdpEndpoint::startLookup(const QString &name)
{
    Lookup &lookup = m_lookups[name.toLower()];
    if (lookup.underWay)
        return;
    lookup.underWay = true; // an older answer still serves for the replies meanwhile
    QHostInfo::lookupHost(name, this, [this, name](const QHostInfo &info) { lookupFinished(name, info); });
}

void UdpEndpoint::lookupFinished(const QString &name, const QHostInfo &info)
{
    Lookup &lookup = m_lookups[name.toLower()];
    lookup.answered = true;
    lookup.underWay = false;
    lookup.error.clear();
    lookup.age.start();
    lookup.addresses.clear();
    QString unusable;
    for (const QHostAddress &address : info.addresses()) {
        const QString reason = unusableAddressReason(address);
        if (reason.isEmpty())
            lookup.addresses.append(address);
        else
            unusable = reason;
    }
    if (info.error() != QHostInfo::NoError) {
        lookup.error = info.errorString();
    } else if (lookup.addresses.isEmpty()) {
        lookup.error = unusable.isEmpty() ? QStringLiteral("the name has no address")
                                          : QStringLiteral("it was found only at an address no station can "
                                                           "answer from: %1")
                                                .arg(unusable);
    }
    updateAcceptedSenders();
    sendWaiting();
}

void UdpEndpoint::updateAcceptedSenders()
{
    m_nameKeys.clear();
    if (m_remote.kind != StationAddress::Kind::Name)
        return;
    const auto found = m_lookups.constFind(m_remote.name.toLower());
    if (found == m_lookups.constEnd() || !found->answered)
        return;
    for (const QHostAddress &address : found->addresses)
        m_nameKeys.push_back(addressKey(address));
}

void UdpEndpoint::sendWaiting()
{
    // In the order they were sent: a request that waits for its name holds
    // back those sent after it.
    while (!m_pending.empty()) {
        const Pending &head = m_pending.front();
        if (head.station.kind == StationAddress::Kind::Literal) {
            sendTo(head, head.station.address);
        } else {
            const Lookup *found = freshLookup(head.station.name);
            if (!found)
                return; // its lookup is under way
            if (found->addresses.isEmpty()) {
                emit errorOccurred(QStringLiteral("Nothing was sent: the station name %1 could not be found "
                                                  "(%2).")
                                       .arg(quoted(head.station.name), found->error));
            } else {
                sendTo(head, found->addresses.first());
            }
        }
        m_pending.pop_front();
    }
}

bool UdpEndpoint::sendTo(const Pending &pending, const QHostAddress &address)
{
    if (!m_socket->isBound())
        return false;
    const QString error = m_socket->send(pending.datagram, address, pending.port);
    if (!error.isEmpty()) {
        emit errorOccurred(
            QStringLiteral("Sending to station %1 (%2) port %3 failed: %4.")
                .arg(quoted(pending.shown.trimmed()), address.toString(), QString::number(pending.port), error));
        return false;
    }
    emit datagramSent(address);
    return true;
}

void UdpEndpoint::close()
{
    m_pending.clear();
    m_socket->close();
}

bool UdpEndpoint::isBound() const
{
    return m_socket->isBound();
}

quint16 UdpEndpoint::localPort() const
{
    return m_socket->localPort();
}

int UdpEndpoint::receiveBufferSize() const
{
    return m_socket->receiveBufferSize();
}

qint64 UdpEndpoint::systemDropCount() const
{
    return m_socket->systemDropCount();
}

bool UdpEndpoint::isFromStation(qsizetype index) const
{
    const AddressKey &sender = m_batch.sender(index);
    switch (m_remote.kind) {
    case StationAddress::Kind::Literal:
        return sender == m_remoteKey && (m_remoteScope == 0 || m_batch.scope(index) == m_remoteScope);
    case StationAddress::Kind::Name: return std::find(m_nameKeys.begin(), m_nameKeys.end(), sender) != m_nameKeys.end();
    case StationAddress::Kind::Refused: break;
    }
    return false;
}

void UdpEndpoint::deliverWaiting()
{
    qsizetype delivered = 0;
    qsizetype read = 0;
    while (read < m_maxPerWake && m_socket->isBound()) {
        const qsizetype n = m_socket->receive(m_batch, qMin(kReceiveChunk, m_maxPerWake - read));
        if (n == 0)
            break;
        read += n;
        for (qsizetype i = 0; i < n && m_socket->isBound(); ++i) {
            if (!isFromStation(i)) {
                ++m_ignored;
                continue;
            }
            emit datagramReceived(m_batch.data(i), m_batch.sender(i));
            ++delivered;
        }
    }
    if (delivered > 0)
        emit deliveryFinished();
}
