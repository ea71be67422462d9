#include "prober.h"

#include "attempttime.h"
#include "fleetendpoint.h"
#include "linkconstants.h"
#include "replytext.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::chrono::milliseconds kTickInterval{10};

QString keyOf(const QString &station)
{
    return station.trimmed().toLower();
}

} // namespace

Prober::Prober(int retries, QObject *parent)
    : QObject(parent)
    , m_endpoint(new FleetEndpoint(this))
    , m_retries(retries)
{
    m_clock.start();
    m_tick.setInterval(kTickInterval);
    connect(&m_tick, &QTimer::timeout, this, &Prober::tick);
    connect(m_endpoint, &FleetEndpoint::datagramReceived, this,
            [this](int station, QByteArrayView data, const AddressKey &) { handleDatagram(station, data); });
    connect(m_endpoint, &FleetEndpoint::stationFailed, this, &Prober::fail);
}

void Prober::setMaxRate(int perSecond)
{
    m_rate = std::max(1, perSecond);
    m_tokens = std::max(1.0, m_rate / 10);
}

BindError Prober::bind(quint16 localPort)
{
    return m_endpoint->bind(localPort);
}

quint16 Prober::localPort() const
{
    return m_endpoint->localPort();
}

qint64 Prober::ignoredCount() const
{
    return m_endpoint->ignoredCount();
}

qint64 Prober::systemDropCount() const
{
    return m_endpoint->systemDropCount();
}

void Prober::probe(const QString &station, std::chrono::milliseconds limit, QObject *context, Done done)
{
    const qint64 now = m_clock.elapsed();
    ++m_running;
    const QString key = keyOf(station);
    if (const auto known = m_stationOf.constFind(key); known != m_stationOf.constEnd()) {
        Flight &flight = m_flights.at(*known);
        note(flight, QStringLiteral("another probe of the station joins, for %1 ms").arg(limit.count()));
        flight.waiters.push_back(Waiter{context, std::move(done), now + limit.count()});
        flight.firstDeadlineMs = std::min(flight.firstDeadlineMs, now + limit.count());
        return;
    }
    const int index = m_endpoint->addStation(station.trimmed());
    m_stationOf.insert(key, index);
    Flight &flight = m_flights[index];
    flight.key = key;
    flight.serial = ++m_nextSerial;
    flight.startMs = now;
    flight.attemptMs = attemptMilliseconds(limit.count(), m_retries);
    flight.waiters.push_back(Waiter{context, std::move(done), now + limit.count()});
    flight.firstDeadlineMs = now + limit.count();
    note(flight,
         QStringLiteral("probe of %1 for %2 ms, %3 more request(s) at most")
             .arg(station.trimmed().left(kMaxLabelText))
             .arg(limit.count())
             .arg(m_retries));
    m_tick.start();
    sendRequest(index);
}

void Prober::note(Flight &flight, const QString &step) const
{
    constexpr int kMaxSteps = 200; // a probe's retries are bounded; so is its log
    if (flight.log.size() < kMaxSteps)
        flight.log.append(QStringLiteral("%1 ms: %2").arg(m_clock.elapsed() - flight.startMs, 6).arg(step));
}

void Prober::sendRequest(int station)
{
    Flight &flight = m_flights.at(station);
    if (flight.queued)
        return;
    refill(m_clock.elapsed());
    if (m_tokens < 1 || !m_waitingTurn.empty()) {
        flight.queued = true;
        m_waitingTurn.emplace_back(station, flight.serial);
        note(flight, QStringLiteral("request waits for its turn under the exporter's rate"));
        return;
    }
    transmit(station);
}

void Prober::transmit(int station)
{
    Flight &flight = m_flights.at(station);
    m_tokens -= 1;
    ++flight.requests;
    note(flight, QStringLiteral("request %1 sent").arg(flight.requests));
    m_endpoint->send(station, QByteArrayView(kSohRequest), kStationPort); // a failure comes back as fail()
}

void Prober::refill(qint64 now)
{
    const double burst = std::max(1.0, m_rate / 10);
    m_tokens = std::min(burst, m_tokens + double(now - m_refilledMs) * m_rate / 1000);
    m_refilledMs = now;
}

void Prober::sendQueued(qint64 now)
{
    refill(now);
    while (m_tokens >= 1 && !m_waitingTurn.empty()) {
        const auto [station, serial] = m_waitingTurn.front();
        m_waitingTurn.pop_front();
        const auto found = m_flights.find(station);
        if (found == m_flights.end() || found->second.serial != serial)
            continue; // over already
        found->second.queued = false;
        transmit(station);
    }
}

void Prober::tick()
{
    const qint64 now = m_clock.elapsed();
    sendQueued(now);
    std::vector<int> stations;
    stations.reserve(m_flights.size());
    for (const auto &entry : m_flights)
        stations.push_back(entry.first);
    for (const int station : stations) {
        const auto found = m_flights.find(station);
        if (found == m_flights.end())
            continue;
        Flight &flight = found->second;
        const bool retryDue = !flight.queued && flight.requests <= m_retries
            && now >= flight.startMs + flight.requests * flight.attemptMs;
        if (now < flight.firstDeadlineMs && !retryDue)
            continue; // nothing to do for it yet
        // Waiters whose time is up end without a reply; the others wait on.
        std::vector<Waiter> late;
        flight.firstDeadlineMs = std::numeric_limits<qint64>::max();
        for (auto it = flight.waiters.begin(); it != flight.waiters.end();) {
            if (it->deadlineMs <= now) {
                late.push_back(std::move(*it));
                it = flight.waiters.erase(it);
            } else {
                flight.firstDeadlineMs = std::min(flight.firstDeadlineMs, it->deadlineMs);
                ++it;
            }
        }
        ProbeOutcome none;
        none.requests = flight.requests;
        const bool over = flight.waiters.empty();
        if (over && !late.empty()) {
            note(flight, QStringLiteral("no reply within the probe's limit, after %1 request(s)").arg(flight.requests));
            none.log = flight.log.join(u'\n');
        }
        if (over) {
            m_endpoint->removeStation(station);
            m_stationOf.remove(flight.key);
            m_flights.erase(found);
        } else if (flight.requests <= m_retries && now >= flight.startMs + flight.requests * flight.attemptMs) {
            sendRequest(station);
        }
        if (late.empty())
            continue;
        if (none.requests == 0) {
            none.reason = QStringLiteral("the exporter's --max-rate held the request back for the probe's whole limit");
            none.failure = QString::fromLatin1(kProbeFailures[kRateLimitedFailure]);
        } else {
            none.reason = QStringLiteral("no reply within the probe's limit");
            none.failure = QString::fromLatin1(kProbeFailures[0]);
        }
        if (!over) { // the flight goes on for other probes (the flight is gone otherwise)
            note(flight, QStringLiteral("no reply for %1 probe(s) within their limit").arg(late.size()));
            none.log = flight.log.join(u'\n');
        }
        deliver(late, none);
    }
    if (m_flights.empty())
        m_tick.stop();
}

void Prober::handleDatagram(int station, QByteArrayView datagram)
{
    const auto found = m_flights.find(station);
    if (found == m_flights.end())
        return;
    ProbeOutcome outcome;
    if (!ReplyText::forEachReplyRow(datagram, [&outcome](QLatin1String row) { outcome.fields.append(row); }))
        return; // not a reply: the probe waits on
    outcome.answered = true;
    outcome.seconds = double(m_clock.elapsed() - found->second.startMs) / 1000.0;
    note(found->second, QStringLiteral("reply of %1 fields").arg(outcome.fields.size()));
    finish(station, std::move(outcome));
}

void Prober::fail(int station, FleetEndpoint::Failure failure, const QString &reason)
{
    const auto found = m_flights.find(station);
    if (found == m_flights.end())
        return;
    ProbeOutcome outcome;
    outcome.reason = reason;
    outcome.failure = QString::fromLatin1(kProbeFailures[1 + int(failure)]);
    note(found->second, QStringLiteral("failed: %1").arg(reason.left(qsizetype(2) * kMaxLabelText)));
    finish(station, std::move(outcome));
}

void Prober::finish(int station, ProbeOutcome outcome)
{
    const auto found = m_flights.find(station);
    std::vector<Waiter> waiters = std::move(found->second.waiters);
    outcome.requests = found->second.requests;
    outcome.log = found->second.log.join(u'\n');
    m_stationOf.remove(found->second.key);
    m_flights.erase(found);
    m_endpoint->removeStation(station);
    deliver(waiters, outcome);
}

void Prober::deliver(std::vector<Waiter> &waiters, ProbeOutcome &outcome)
{
    m_running -= int(waiters.size());
    if (m_format)
        outcome.body = m_format(outcome);
    for (Waiter &waiter : waiters) {
        if (waiter.context)
            waiter.done(outcome);
    }
}
