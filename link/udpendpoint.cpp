#include "udpendpoint.h"

#include "namelookup.h"
#include "readabletext.h"
#include "socketaddress.h"
#include "takeif.h"

#include <QByteArray>
#include <QPointer>

#include <algorithm>

namespace {

constexpr qsizetype kReceiveChunk = 64;

} // namespace

UdpEndpoint::UdpEndpoint(QObject *parent)
    : UdpEndpoint(defaultReceivePath(), parent)
{
}

UdpEndpoint::UdpEndpoint(ReceivePath path, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_socket(createDatagramSocket(path, this))
    , m_names(new NameLookup(this))
    , m_remote(parseStationAddress(QString()))
{
    m_lookupDeadline.setSingleShot(true);
    connect(&m_lookupDeadline, &QTimer::timeout, this, &UdpEndpoint::refuseOverdue);
    connect(m_socket, &DatagramSocket::readyRead, this, &UdpEndpoint::deliverWaiting);
    connect(m_names, &NameLookup::answered, this, &UdpEndpoint::nameAnswered);
    connect(m_names, &NameLookup::refused, this, &UdpEndpoint::nameRefused);
}

void UdpEndpoint::setRemoteHost(const QString &host)
{
    m_remoteHost = host;
    m_remote = parseStationAddress(host);
    m_remoteKey = m_remote.kind == StationAddress::Kind::Literal ? addressKey(m_remote.address) : AddressKey{};
    m_remoteScope = interfaceIndexOf(m_remote.address);
    // A name is looked up at once, so that the station's replies are taken
    // from the moment it is found, not only after the next request.
    if (m_remote.kind == StationAddress::Kind::Name)
        m_names->lookUp(m_remote.name);
    updateAcceptedSenders();
}

bool UdpEndpoint::bind(quint16 localPort)
{
    m_requestedPort = localPort;
    const BindError error = m_socket->bind(localPort);
    m_portWasInUse = error.portInUse;
    if (error.failed()) {
        const QString port = QString::number(localPort);
        if (error.portInUse) {
            emit errorOccurred(QStringLiteral("Cannot open UDP port %1 to listen for the station: %2. "
                                              "Another program, or another copy of peer A, may be using it; "
                                              "close it and start peer A again.")
                                   .arg(port, error.text));
        } else {
            emit errorOccurred(
                QStringLiteral("Cannot open UDP port %1 to listen for the station: %2.").arg(port, error.text));
        }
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
    Pending request{datagram.toByteArray(), m_remote.name, m_remoteHost, m_remotePort, QDeadlineTimer()};
    if (m_remote.kind == StationAddress::Kind::Literal)
        return sendTo(request, m_remote.address);

    // Requests to one name keep their order: behind one that waits, all wait.
    const bool nameWaits = std::any_of(m_pending.begin(), m_pending.end(), [&](const Pending &waiting) {
        return waiting.name.compare(request.name, Qt::CaseInsensitive) == 0;
    });
    if (!nameWaits) {
        if (const ResolvedHost *answer = m_names->freshAnswer(request.name))
            return sendToName(request, *answer);
    }
    request.deadline = QDeadlineTimer(m_lookupTimeout);
    m_pending.push_back(request);
    m_names->lookUp(request.name);
    armLookupDeadline();
    return true;
}

bool UdpEndpoint::sendToName(const Pending &request, const ResolvedHost &answer)
{
    QString why;
    const QList<QHostAddress> addresses = usableAddresses(answer, &why);
    if (addresses.isEmpty()) {
        emit errorOccurred(QStringLiteral("Nothing was sent: the station name %1 could not be found (%2).")
                               .arg(quoted(request.name), why));
        return false;
    }
    return sendTo(request, addresses.first());
}

void UdpEndpoint::nameAnswered(const QString &name)
{
    updateAcceptedSenders();
    // The requests that waited for this name leave the queue before any goes
    // out: a handler of the signals below may close or delete the endpoint.
    const std::vector<Pending> ready =
        takeIf(m_pending, [&](const Pending &request) { return request.name.compare(name, Qt::CaseInsensitive) == 0; });
    armLookupDeadline();
    const ResolvedHost *answer = m_names->lastAnswer(name);
    if (ready.empty() || !answer)
        return;
    const ResolvedHost found = *answer;
    const QPointer<UdpEndpoint> alive(this);
    for (const Pending &request : ready) {
        sendToName(request, found);
        if (!alive || !m_socket->isBound())
            return;
    }
}

void UdpEndpoint::nameRefused(const QString &name, const QString &why)
{
    const std::vector<Pending> refused =
        takeIf(m_pending, [&](const Pending &request) { return request.name.compare(name, Qt::CaseInsensitive) == 0; });
    armLookupDeadline();
    const QPointer<UdpEndpoint> alive(this);
    for (const Pending &request : refused) {
        emit errorOccurred(QStringLiteral("Nothing was sent: the station name %1 could not be looked up (%2).")
                               .arg(quoted(request.name), why));
        if (!alive || !m_socket->isBound())
            return;
    }
}

void UdpEndpoint::refuseOverdue()
{
    const std::vector<Pending> overdue =
        takeIf(m_pending, [](const Pending &request) { return request.deadline.hasExpired(); });
    armLookupDeadline();
    const QPointer<UdpEndpoint> alive(this);
    const QString seconds = QString::number(double(m_lookupTimeout.count()) / 1000.0);
    for (const Pending &request : overdue) {
        // A late answer is kept for the next request; this one is not sent late.
        emit errorOccurred(QStringLiteral("Nothing was sent: the name server did not answer in time (%1 s) for "
                                          "the station name %2. Try again, or type the station's address.")
                               .arg(seconds, quoted(request.name)));
        if (!alive || !m_socket->isBound())
            return;
    }
}

void UdpEndpoint::armLookupDeadline()
{
    if (m_pending.empty()) {
        m_lookupDeadline.stop();
        return;
    }
    const auto first = std::min_element(m_pending.begin(), m_pending.end(),
                                        [](const Pending &a, const Pending &b) { return a.deadline < b.deadline; });
    m_lookupDeadline.start(std::chrono::ceil<std::chrono::milliseconds>(first->deadline.remainingTimeAsDuration()));
}

void UdpEndpoint::updateAcceptedSenders()
{
    m_nameKeys.clear();
    if (m_remote.kind != StationAddress::Kind::Name)
        return;
    // An older answer still serves for the replies while a new lookup runs.
    if (const ResolvedHost *answer = m_names->lastAnswer(m_remote.name)) {
        for (const QHostAddress &address : usableAddresses(*answer))
            m_nameKeys.push_back(addressKey(address));
    }
}

bool UdpEndpoint::sendTo(const Pending &request, const QHostAddress &address)
{
    if (!m_socket->isBound())
        return false;
    const QString error = m_socket->send(request.datagram, address, request.port);
    if (!error.isEmpty()) {
        emit errorOccurred(
            QStringLiteral("Sending to station %1 (%2) port %3 failed: %4.")
                .arg(quoted(request.shown.trimmed()), address.toString(), QString::number(request.port), error));
        return false;
    }
    emit datagramSent(address);
    return true;
}

void UdpEndpoint::close()
{
    m_pending.clear();
    m_lookupDeadline.stop();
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
    // A handler may close the endpoint (nothing more is delivered) or delete
    // it (nothing of it is touched again).
    const QPointer<UdpEndpoint> alive(this);
    const qint64 ignoredBefore = m_ignored;
    qsizetype delivered = 0;
    qsizetype read = 0;
    while (read < m_maxPerWake && m_socket->isBound()) {
        const qsizetype n = m_socket->receive(m_batch, qMin(kReceiveChunk, m_maxPerWake - read));
        if (n == 0)
            break;
        read += n;
        for (qsizetype i = 0; i < n; ++i) {
            if (!isFromStation(i)) {
                ++m_ignored;
                continue;
            }
            emit datagramReceived(m_batch.data(i), m_batch.sender(i));
            if (!alive)
                return;
            ++delivered;
            if (!m_socket->isBound())
                break;
        }
    }
    if (delivered > 0)
        emit deliveryFinished();
    if (alive && m_ignored != ignoredBefore)
        emit datagramsIgnored();
}
