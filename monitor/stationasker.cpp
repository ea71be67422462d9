#include "stationasker.h"

#include "attempttime.h"
#include "fleetendpoint.h"
#include "linkconstants.h"
#include "replytext.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// The pace's grain: requests that wait their turn go a few at a time, at
// most this often, rather than each on a wake of its own (callers give a
// burst of at least this long's worth), and as often while names wait for
// the name server.
constexpr qint64 kTurnGrainMs = 10;

} // namespace

StationAsker::StationAsker(QObject *parent)
    : QObject(parent)
    , m_endpoint(new FleetEndpoint(this))
{
    m_clock.start();
    for (QTimer *timer : {&m_dueTimer, &m_turnTimer}) {
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, &StationAsker::tick);
    }
    connect(m_endpoint, &FleetEndpoint::datagramArrived, this, &StationAsker::handleDatagram);
    connect(m_endpoint, &FleetEndpoint::stationFailed, this, &StationAsker::handleFailure);
    connect(m_endpoint, &FleetEndpoint::othersServed, this, &StationAsker::othersServed);
}

void StationAsker::setPortSharing(const PortShare &share)
{
    m_endpoint->setPortSharing(share);
}

bool StationAsker::asksThroughHolder() const
{
    return m_endpoint->asksThroughHolder();
}

bool StationAsker::servesOthers() const
{
    return m_endpoint->servesOthers();
}

void StationAsker::refuseNewcomers()
{
    m_endpoint->refuseNewcomers();
}

BindError StationAsker::bind(quint16 localPort)
{
    BindError error = m_endpoint->bind(localPort);
    if (!error.failed())
        m_dropsAtBind = m_endpoint->systemDropCount();
    return error;
}

quint16 StationAsker::localPort() const
{
    return m_endpoint->localPort();
}

void StationAsker::close()
{
    m_dueTimer.stop();
    m_turnTimer.stop();
    m_endpoint->close();
}

qint64 StationAsker::ignoredCount() const
{
    return m_endpoint->ignoredCount();
}

qint64 StationAsker::systemDropCount() const
{
    return m_endpoint->systemDropCount();
}

qint64 StationAsker::droppedSinceBound() const
{
    const qint64 now = m_endpoint->systemDropCount();
    return m_dropsAtBind < 0 || now < 0 ? 0 : now - m_dropsAtBind;
}

qint64 StationAsker::turnWaitMs() const
{
    const double ahead = double(m_toSend.size()) + 1.0 - m_tokens;
    return ahead <= 0 ? 0 : qint64(ahead * 1000.0 / m_rate);
}

void StationAsker::setRate(int perSecond, int burst)
{
    m_rate = std::max(1, perSecond);
    m_burst = std::max(1, burst);
    m_tokens = m_burst;
    m_refilledMs = m_clock.elapsed();
}

void StationAsker::setLookupTimeout(std::chrono::milliseconds timeout)
{
    m_endpoint->setLookupTimeout(timeout);
}

int StationAsker::ask(const Ask &ask)
{
    return this->ask(ask, parseStationAddress(ask.station));
}

int StationAsker::ask(const Ask &ask, const StationAddress &address)
{
    const qint64 now = m_clock.elapsed();
    const int id = m_endpoint->addStation(address, ask.station);
    if (size_t(id) >= m_asks.size())
        m_asks.resize(size_t(id) + 1);
    Asking &asking = m_asks[size_t(id)];
    asking = Asking{};
    asking.ask = ask;
    asking.active = true;
    asking.serial = ++m_lastSerial;
    asking.askedMs = now;
    asking.attemptMs = attemptMilliseconds(ask.limitMs, ask.retries);
    if (!ask.timeFromFirstRequest) {
        asking.endMs = now + ask.limitMs;
        schedule(id, asking.endMs);
    }
    ++m_live;
    return id;
}

void StationAsker::start(int id)
{
    if (!isLive(id))
        return;
    const QPointer<StationAsker> alive(this);
    const qint64 now = m_clock.elapsed();
    refill(now);
    Asking &asking = m_asks[size_t(id)];
    const bool waitsForNames = asking.ask.timeFromFirstRequest && m_endpoint->lookupsFull();
    if (m_toSend.empty() && m_tokens >= 1 && !waitsForNames) {
        m_tokens -= 1;
        send(id, now);
    } else {
        asking.queued = true;
        m_toSend.push_back(id);
        emit requestQueued(id);
    }
    if (alive)
        rearm();
}

void StationAsker::extend(int id, qint64 limitMs)
{
    if (!isLive(id))
        return;
    Asking &asking = m_asks[size_t(id)];
    const qint64 end = m_clock.elapsed() + limitMs;
    if (asking.endMs < 0 || end <= asking.endMs)
        return;
    asking.endMs = end;
    schedule(id, end);
    rearm();
}

void StationAsker::cancel(int id)
{
    if (isLive(id))
        end(id);
}

int StationAsker::requestsSent(int id) const
{
    return isLive(id) ? m_asks[size_t(id)].requests : 0;
}

qint64 StationAsker::elapsedMs(int id) const
{
    if (!isLive(id) || m_asks[size_t(id)].firstSentMs < 0)
        return 0;
    return m_clock.elapsed() - m_asks[size_t(id)].firstSentMs;
}

bool StationAsker::isLive(int id) const
{
    return id >= 0 && size_t(id) < m_asks.size() && m_asks[size_t(id)].active;
}

void StationAsker::schedule(int id, qint64 atMs)
{
    m_due.push(Due{atMs, id, m_asks[size_t(id)].serial});
}

void StationAsker::tick()
{
    const QPointer<StationAsker> alive(this);
    const qint64 now = m_clock.elapsed();
    expireDue(now);
    if (!alive)
        return;
    sendDue(now);
    if (alive)
        rearm();
}

void StationAsker::rearm()
{
    // Woken only when something is due, on two timers: one at the earliest
    // retry or end of an ask still on (moved as asks end), one at the next
    // turn under the rate while requests wait for it (never put off, so
    // that the pace keeps its rate). Nothing is polled.
    while (!m_due.empty() && (!isLive(m_due.top().id) || m_asks[size_t(m_due.top().id)].serial != m_due.top().serial))
        m_due.pop(); // its ask is over: no wake for it
    const qint64 now = m_clock.elapsed();
    if (m_due.empty()) {
        m_dueTimer.stop();
    } else if (!m_dueTimer.isActive() || m_dueAtMs != m_due.top().atMs) {
        m_dueAtMs = m_due.top().atMs;
        m_dueTimer.start(std::chrono::milliseconds(std::max<qint64>(0, m_dueAtMs - now)));
    }
    if (m_toSend.empty()) {
        m_turnTimer.stop();
    } else if (!m_turnTimer.isActive()) {
        const qint64 tokenDue = qint64(std::ceil(std::max(0.0, 1.0 - m_tokens) * 1000.0 / m_rate));
        m_turnTimer.start(
            std::chrono::milliseconds(m_waitsForLookups ? kTurnGrainMs : std::max(kTurnGrainMs, tokenDue)));
    }
}

void StationAsker::refill(qint64 now)
{
    m_tokens = std::min(m_burst, m_tokens + double(now - m_refilledMs) * m_rate / 1000.0);
    m_refilledMs = now;
}

void StationAsker::expireDue(qint64 now)
{
    const QPointer<StationAsker> alive(this);
    while (!m_due.empty() && m_due.top().atMs <= now) {
        const Due due = m_due.top();
        m_due.pop();
        if (!isLive(due.id) || m_asks[size_t(due.id)].serial != due.serial)
            continue;
        Asking &asking = m_asks[size_t(due.id)];
        if (asking.endMs >= 0 && now >= asking.endMs) {
            if (asking.requests > 0 && m_endpoint->waitsForName(due.id)) {
                // Nothing went out: its failure says why (handleFailure()).
                m_endpoint->refuseWaiting(due.id);
            } else {
                const qint64 dropped = droppedSinceBound();
                finishWith(due.id, [&] { emit timedOut(due.id, dropped); });
            }
            if (!alive)
                return;
            continue;
        }
        // Its last request's time is up: the next, as retries allow, before
        // the asks not yet begun.
        if (!asking.queued && asking.requests > 0 && asking.requests <= asking.ask.retries
            && now >= asking.lastSentMs + asking.attemptMs) {
            asking.queued = true;
            m_toSend.push_front(due.id);
        }
    }
}

void StationAsker::sendDue(qint64 now)
{
    const QPointer<StationAsker> alive(this);
    refill(now);
    m_waitsForLookups = false;
    while (m_tokens >= 1 && !m_toSend.empty()) {
        const int id = m_toSend.front();
        if (!isLive(id) || !m_asks[size_t(id)].queued) {
            m_toSend.pop_front();
            continue;
        }
        // Names wait for the name server: the turn of an ask whose time has
        // not begun goes on once they are answered, instead of its request
        // being refused.
        if (m_asks[size_t(id)].ask.timeFromFirstRequest && m_endpoint->lookupsFull()) {
            m_waitsForLookups = true;
            return;
        }
        m_toSend.pop_front();
        m_asks[size_t(id)].queued = false;
        m_tokens -= 1;
        send(id, now);
        if (!alive)
            return;
    }
}

void StationAsker::send(int id, qint64 now)
{
    Asking &asking = m_asks[size_t(id)];
    if (asking.firstSentMs < 0) {
        asking.firstSentMs = now;
        if (asking.ask.timeFromFirstRequest) {
            asking.endMs = now + asking.ask.limitMs;
            schedule(id, asking.endMs);
        }
    }
    asking.lastSentMs = now;
    schedule(id, std::min(now + asking.attemptMs, asking.endMs));
    const quint64 serial = asking.serial;
    const QPointer<StationAsker> alive(this);
    // A request that cannot go ends the ask (handleFailure()).
    if (!m_endpoint->send(id, QByteArrayView(kSohRequest), kStationPort))
        return;
    if (!alive || !isLive(id) || m_asks[size_t(id)].serial != serial)
        return;
    ++m_requestsSent;
    emit requestSent(id, ++m_asks[size_t(id)].requests);
}

void StationAsker::handleDatagram(int id, QByteArrayView datagram, const AddressKey &sender)
{
    if (!isLive(id) || m_asks[size_t(id)].requests == 0)
        return;
    QStringList fields;
    if (!ReplyText::forEachReplyRow(datagram, [&fields](QLatin1String row) { fields.append(row); }))
        return; // not a reply: the ask waits on
    const QHostAddress from = hostAddress(sender);
    finishWith(id, [&] { emit replied(id, fields, from); });
}

void StationAsker::handleFailure(int id, SendFailure failure, const QString &reason)
{
    if (isLive(id))
        finishWith(id, [&] { emit failed(id, failure, reason); });
}

template <typename Emit>
void StationAsker::finishWith(int id, Emit emitEnd)
{
    // The ask is still there while its handler runs (requestsSent(),
    // elapsedMs()); it ends after, unless the handler ended it.
    const QPointer<StationAsker> alive(this);
    const quint64 serial = m_asks[size_t(id)].serial;
    m_asks[size_t(id)].queued = false;
    emitEnd();
    if (alive && isLive(id) && m_asks[size_t(id)].serial == serial)
        end(id);
}

void StationAsker::end(int id)
{
    Asking &asking = m_asks[size_t(id)];
    asking.active = false;
    asking.queued = false;
    --m_live;
    m_endpoint->removeStation(id);
    rearm(); // no wake for it any more
}
