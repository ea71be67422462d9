/*
 * Takes each request to the socket, either directly or by way of the wait queue. send() hands a
 * literal address to sendTo() and a freshly answered name to sendToName(); other names are queued,
 * and releaseName(), refuseName(), refuseOverdue() or dropWaiting() takes them out again. Signal
 * handlers run in the middle of this work, so loops first take their requests out of the queue,
 * then check after each request that the object still exists and the socket is still bound.
 */
#include "endpointcore.h"

#include "namelookup.h"
#include "readabletext.h"

#include <QPointer>

// m_socket is the same object as m_shared, which is declared first in the class and so is set by
// the time it is copied.
EndpointCore::EndpointCore(ReceivePath path, QObject *parent)
    : QObject(parent)
    , m_shared(new SharedPortSocket(createDatagramSocket(path, nullptr), this))
    , m_socket(m_shared)
    , m_names(new NameLookup(this))
    , m_waiting(new NameWaitQueue(this))
{
    connect(m_socket, &DatagramSocket::readyRead, this, &EndpointCore::readyRead);
    connect(m_shared, &SharedPortSocket::othersServed, this, &EndpointCore::othersServed);
    connect(m_names, &NameLookup::answered, this, &EndpointCore::releaseName);
    connect(m_names, &NameLookup::refused, this, &EndpointCore::refuseName);
    connect(m_waiting, &NameWaitQueue::overdue, this, &EndpointCore::refuseOverdue);
}

BindError EndpointCore::bind(quint16 localPort)
{
    return m_socket->bind(localPort);
}

void EndpointCore::close()
{
    // Requests that still wait are dropped here without a failed() for them.
    m_waiting->clear();
    m_socket->close();
}

QString nameServerSilence(const QString &name)
{
    return QStringLiteral("the name server did not answer in time for the station name %1").arg(quoted(name));
}

bool EndpointCore::send(int station, const StationAddress &to, const QString &shown, QByteArrayView datagram,
                        quint16 port)
{
    if (!to.isValid()) {
        emit failed(station, SendFailure::BadAddress, to.error);
        return false;
    }
    // Checked before any lookup, so that a bad port fails at once for a name too.
    if (port == 0) {
        emit failed(station, SendFailure::BadAddress, QStringLiteral("remote port 0 is not a UDP port"));
        return false;
    }
    // The datagram is copied, as the caller's view need not outlive this call while the request
    // may wait for seconds.
    Request request{station, datagram.toByteArray(), port, to.name, shown, QDeadlineTimer(), 0};
    if (to.kind == StationAddress::Kind::Literal)
        return sendTo(request, to.address);
    // Requests to one name keep their order: behind one that waits, all wait.
    if (!m_waiting->waitsFor(to.name)) {
        if (const ResolvedHost *answer = m_names->freshAnswer(to.name))
            return sendToName(request, *answer);
    }
    // Each request has its own deadline: with the default 5000 ms, one queued at 0 s runs out at 5
    // s and one queued at 2 s at 7 s, though both wait for the same lookup.
    request.deadline = QDeadlineTimer(m_lookupTimeout);
    // Queued before the lookup is asked for, so that an answer or refusal finds it there. The
    // request is moved from, hence to.name below. True then means accepted; a later failure comes
    // through failed().
    m_waiting->add(std::move(request));
    m_names->lookUp(to.name);
    return true;
}

void EndpointCore::releaseName(const QString &name)
{
    const QPointer<EndpointCore> alive(this);
    emit nameAnswered(name);
    if (!alive)
        return;
    const ResolvedHost *answer = m_names->lastAnswer(name);
    // Without an answer the requests stay queued until their deadline.
    if (!answer)
        return;
    // Copied because handlers run while the loop sends, and what they do to the lookups could
    // invalidate the pointer.
    const ResolvedHost found = *answer;
    for (const Request &request : m_waiting->takeName(name)) {
        sendToName(request, found);
        if (!alive || !m_socket->isBound())
            return;
    }
}

void EndpointCore::refuseName(const QString &name, const QString &why)
{
    const QPointer<EndpointCore> alive(this);
    // Several stations may wait for one name: three waiting requests raise three failed() signals,
    // each with its own station.
    for (const Request &request : m_waiting->takeName(name)) {
        emit failed(request.station, SendFailure::LookupsBusy,
                    QStringLiteral("the station name %1 could not be looked up (%2)").arg(quoted(request.name), why));
        if (!alive || !m_socket->isBound())
            return;
    }
}

void EndpointCore::refuseOverdue()
{
    // All work on the members is done before the first signal; the loop that emits needs only this
    // local list.
    const std::vector<Request> overdue = m_waiting->takeOverdue();
    for (const Request &request : overdue)
        forgetIfUnwanted(request.name);
    const QPointer<EndpointCore> alive(this);
    for (const Request &request : overdue) {
        // A late answer is kept for the next request; this one is not sent late.
        emit failed(request.station, SendFailure::NameServerSilent, nameServerSilence(request.name));
        if (!alive || !m_socket->isBound())
            return;
    }
}

void EndpointCore::dropWaiting(int station, const QString &name, bool refuse)
{
    // However many requests are taken out, at most one failed() follows; with none there is no
    // signal at all.
    if (m_waiting->takeStation(station, name).empty())
        return;
    forgetIfUnwanted(name);
    if (refuse)
        emit failed(station, SendFailure::NameServerSilent, nameServerSilence(name));
}

void EndpointCore::forgetIfUnwanted(const QString &name)
{
    // A lookup nobody waits for any more is not started.
    if (!m_waiting->waitsFor(name))
        m_names->abandon(name);
}

bool EndpointCore::sendToName(const Request &request, const ResolvedHost &answer)
{
    QString why;
    const QList<QHostAddress> addresses = usableAddresses(answer, &why);
    if (addresses.isEmpty()) {
        emit failed(request.station, SendFailure::NameNotFound,
                    QStringLiteral("the station name %1 could not be found (%2)").arg(quoted(request.name), why));
        return false;
    }
    const QPointer<EndpointCore> alive(this);
    // Raised before the datagram goes, so that a listener knows the addresses before a reply can
    // come. If a handler deletes this object, sendTo() is not reached; if it closes the socket,
    // sendTo() returns false.
    emit addressesFound(request.station, addresses);
    return alive && sendTo(request, addresses.first());
}

bool EndpointCore::sendTo(const Request &request, const QHostAddress &address)
{
    // A closed socket is no failure to report: false, without failed().
    if (!m_socket->isBound())
        return false;
    const QString error = m_socket->send(request.datagram, address, request.port);
    if (!error.isEmpty()) {
        emit failed(
            request.station, SendFailure::SendRefused,
            QStringLiteral("sending to station %1 (%2) port %3 failed: %4")
                .arg(quoted(request.shown.trimmed()), address.toString(), QString::number(request.port), error));
        return false;
    }
    // Emitted last, as nothing after it touches a member.
    emit sent(request.station, address);
    return true;
}
