/*
 * Answers calls of probe() through one StationAsker. Probes of the same station share a Flight,
 * which m_stationOf finds by the station's text and m_flights by the asker's id; the two entries
 * are added and removed together. The asker's signals move a flight on, while one timer, armed
 * from m_deadlines, ends single waiters at their own limits. Outcomes reach the waiters through
 * deliver(), and a flight that ends leaves both maps first, because a callback may start the next
 * probe at once.
 */
#include "prober.h"

#include "clockoffset.h"
#include "exporteroptions.h"

#include <algorithm>
#include <limits>

namespace {

// The text decides, not the address: " Host1 " and "host1" share a flight, while a host's name and
// its numeric address make two.
QString keyOf(const QString &station)
{
    return station.trimmed().toLower();
}

// The label of a probe that could not ask its station.
const char *failureLabel(SendFailure failure)
{
    // Without a default case a compiler can warn when a new SendFailure has no label; the return
    // after the switch covers a value outside the enumerators.
    switch (failure) {
    case SendFailure::BadAddress: return "bad_address";
    case SendFailure::NameNotFound: return "name_not_found";
    case SendFailure::NameServerSilent: return "name_server_timeout";
    case SendFailure::SendRefused: return "send_refused";
    case SendFailure::LookupsBusy: return "lookups_busy";
    }
    return "send_refused";
}

} // namespace

// The asker is a child of this object and is deleted with it. The slots below look their id up in
// m_flights first, so a signal for a flight that is over has no effect.
Prober::Prober(int retries, QObject *parent)
    : QObject(parent)
    , m_asker(new StationAsker(this))
    , m_retries(retries)
{
    m_clock.start();
    // Holding the port that stations answer to, it asks for this user's
    // checks and windows too; where one of them holds it, it asks through
    // that one until it can take the port over.
    m_asker->setPortSharing(PortShare{PortSharing::ServeOrAsk, {}, true});
    setMaxRate(kDefaultExporterRate);
    m_tick.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, which is 500 ms on a limit of 10 s.
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, &Prober::tick);
    connect(m_asker, &StationAsker::requestQueued, this, [this](int id) {
        if (const auto found = m_flights.find(id); found != m_flights.end())
            note(found->second, QStringLiteral("request waits for its turn under the exporter's rate"));
    });
    connect(m_asker, &StationAsker::requestSent, this, [this](int id, int number) {
        if (const auto found = m_flights.find(id); found != m_flights.end()) {
            // The asker's own number is taken over, not added up. lastSent moves on with each
            // retry, as the clock's offset is worked out from the latest request.
            found->second.requests = number;
            found->second.lastSent = QDateTime::currentDateTimeUtc();
            note(found->second, QStringLiteral("request %1 sent").arg(number));
        }
    });
    connect(m_asker, &StationAsker::replied, this,
            [this](int id, const QStringList &fields, const QHostAddress &) { handleReply(id, fields); });
    connect(m_asker, &StationAsker::failed, this, &Prober::fail);
    connect(m_asker, &StationAsker::timedOut, this, [this](int id, qint64) { timeOut(id); });
}

void Prober::setMaxRate(int perSecond)
{
    // A tenth of a second's worth may go at once, so that a burst is spread.
    m_maxRate = perSecond;
    // At 50 a second 5 may go at once; at 5 a second the division gives 0 and the lower bound of 2
    // applies.
    m_asker->setRate(perSecond, std::max(2, perSecond / 10));
}

qint64 Prober::requestsSent() const
{
    return m_asker->requestsSentInAll();
}

void Prober::sharePortWith(const QStringList &users)
{
    m_asker->setPortSharing(PortShare{PortSharing::ServeOrAsk, users, true});
}

BindError Prober::bind(quint16 localPort)
{
    return m_asker->bind(localPort);
}

quint16 Prober::localPort() const
{
    return m_asker->localPort();
}

qint64 Prober::ignoredCount() const
{
    return m_asker->ignoredCount();
}

qint64 Prober::systemDropCount() const
{
    return m_asker->systemDropCount();
}

// Takes one of three ways: it joins the station's flight, fails at once because of the rate, or
// starts a new flight. A probe that joins does not use its own address, as the request under way
// already has one.
void Prober::probe(const QString &station, const StationAddress &address, std::chrono::milliseconds limit,
                   QObject *context, Done done)
{
    // Read once, so that a waiter and its entry in m_deadlines get exactly the same limit; tick()
    // compares the two separately.
    const qint64 now = m_clock.elapsed();
    ++m_running;
    const QString key = keyOf(station);
    if (const auto known = m_stationOf.constFind(key); known != m_stationOf.constEnd()) {
        Flight &flight = m_flights.at(*known);
        note(flight, QStringLiteral("another probe of the station joins, for %1 ms").arg(limit.count()));
        flight.waiters.push_back(Waiter{context, std::move(done), now + limit.count()});
        // The new limit can outlast the earlier ones. A probe of 5000 ms that joins 3000 ms into
        // another of 5000 ms waits until 8000, so the asker's time is extended as well.
        m_deadlines.push(Deadline{now + limit.count(), *known, flight.serial});
        armDeadlines();
        m_asker->extend(*known, limit.count());
        return;
    }
    // Past the rate, a probe that could not send within its limit says so at
    // once: its client's connection is not held for nothing.
    if (m_asker->turnWaitMs() >= limit.count()) {
        ProbeOutcome none;
        none.reason = QStringLiteral("the exporter's --max-rate of %1 requests a second could not send the request "
                                     "within the probe's limit: too many stations for one exporter (see its docs)")
                          .arg(m_maxRate);
        none.failure = QString::fromLatin1(kRateLimitedFailure);
        none.log = QStringLiteral("     0 ms: %1").arg(none.reason);
        ++m_rateLimited;
        // A lone waiter goes through deliver() as well, which formats the body and takes back the
        // ++m_running above.
        std::vector<Waiter> alone;
        alone.push_back(Waiter{context, std::move(done), now + limit.count()});
        deliver(alone, none);
        return;
    }
    // ask() only gives the id. The flight has to be in both maps before start(), since signals for
    // the id may come from within that call and would find nothing to update.
    const int id = m_asker->ask(StationAsker::Ask{station.trimmed(), limit.count(), m_retries, false}, address);
    m_stationOf.insert(key, id);
    Flight &flight = m_flights[id];
    flight.key = key;
    flight.serial = ++m_lastSerial;
    flight.startMs = now;
    flight.waiters.push_back(Waiter{context, std::move(done), now + limit.count()});
    m_deadlines.push(Deadline{now + limit.count(), id, flight.serial});
    note(flight,
         QStringLiteral("probe of %1 for %2 ms, %3 more request(s) at most")
             .arg(station.trimmed().left(kMaxLabelText))
             .arg(limit.count())
             .arg(m_retries));
    armDeadlines();
    m_asker->start(id); // done may be called now: nothing of flight is touched after
}

// Pads the time to six places, as in "   250 ms: request 1 sent". Once the log is full, later
// steps are dropped and the first ones stay.
void Prober::note(Flight &flight, const QString &step) const
{
    constexpr int kMaxSteps = 200; // a probe's retries are bounded; so is its log
    if (flight.log.size() < kMaxSteps)
        flight.log.append(QStringLiteral("%1 ms: %2").arg(m_clock.elapsed() - flight.startMs, 6).arg(step));
}

// The count of requests decides the reason: 0 is put down to the rate, 1 or more to the station's
// silence. The outcome gets its own copy of the log, so it outlives the flight.
ProbeOutcome Prober::noReply(const Flight &flight)
{
    ProbeOutcome none;
    none.requests = flight.requests;
    if (none.requests == 0) {
        ++m_rateLimited;
        none.reason = QStringLiteral("the exporter's --max-rate held the request back for the probe's whole limit");
        none.failure = QString::fromLatin1(kRateLimitedFailure);
    } else {
        none.reason = QStringLiteral("no reply within the probe's limit");
        none.failure = QString::fromLatin1(kNoReplyFailure);
    }
    none.log = flight.log.join(u'\n');
    return none;
}

// A priority_queue cannot drop entries from its middle, so those of finished flights stay until
// they reach the top. Id and serial must both match: if id 7 ended with serial 3 and is in use
// again with serial 9, the old entry goes.
void Prober::armDeadlines()
{
    // Woken at the earliest limit of a probe still waiting; nothing is polled.
    while (!m_deadlines.empty()) {
        const Deadline &first = m_deadlines.top();
        const auto found = m_flights.find(first.id);
        if (found != m_flights.end() && found->second.serial == first.serial)
            break;
        m_deadlines.pop(); // its flight is over
    }
    if (m_deadlines.empty()) {
        m_tick.stop();
        return;
    }
    const qint64 at = m_deadlines.top().atMs;
    // Already set for this moment, as when a probe with a later limit joins: the timer is left
    // running.
    if (m_tick.isActive() && m_armedAtMs == at)
        return;
    m_armedAtMs = at;
    // A limit already past gives 0, so the timer fires on the next turn of the event loop instead
    // of being given a negative interval.
    m_tick.start(std::chrono::milliseconds(std::max<qint64>(0, at - m_clock.elapsed())));
}

void Prober::tick()
{
    // Probes whose own limit is up end without a reply; the others of their
    // station wait on. The asker ends the flight at its last probe's limit.
    const qint64 now = m_clock.elapsed();
    // The ids are gathered before any waiter is called, since a callback may call probe() and so
    // change m_deadlines and m_flights. Several waiters of one flight may be due together, but its
    // id is listed once.
    std::vector<int> due;
    while (!m_deadlines.empty() && m_deadlines.top().atMs <= now) {
        const Deadline first = m_deadlines.top();
        m_deadlines.pop();
        const auto found = m_flights.find(first.id);
        if (found != m_flights.end() && found->second.serial == first.serial
            && std::find(due.begin(), due.end(), first.id) == due.end())
            due.push_back(first.id);
    }
    for (const int id : due) {
        // Looked up again, because the flight may have ended while the waiters of an earlier id
        // were called.
        const auto found = m_flights.find(id);
        if (found == m_flights.end())
            continue;
        Flight &flight = found->second;
        std::vector<Waiter> late;
        for (auto it = flight.waiters.begin(); it != flight.waiters.end();) {
            if (it->deadlineMs <= now) {
                // Late waiters leave the flight before they are called, so a reply that comes
                // later cannot call them a second time.
                late.push_back(std::move(*it));
                it = flight.waiters.erase(it);
            } else {
                ++it;
            }
        }
        if (late.empty())
            continue;
        if (flight.waiters.empty()) {
            // Nobody waits any more, so the asker drops the request instead of going on with
            // retries.
            m_asker->cancel(id);
            endWithoutReply(id, late);
            continue;
        }
        note(flight, QStringLiteral("no reply for %1 probe(s) within their limit").arg(late.size()));
        ProbeOutcome none = noReply(flight);
        // Comes last: flight is not used once callbacks have run.
        deliver(late, none);
    }
    // The timer fires once for each start, so it has to be set again for the next limit.
    armDeadlines();
}

// The asker's limit and the timer can fall due together. Whichever comes first takes the flight
// out, and the other finds nothing to do.
void Prober::timeOut(int id)
{
    const auto found = m_flights.find(id);
    if (found == m_flights.end())
        return;
    std::vector<Waiter> late = std::move(found->second.waiters);
    endWithoutReply(id, late);
}

// The caller must have moved the late waiters out already, since erasing the flight destroys those
// still in it. The outcome and the key are likewise taken from the flight before the erase.
void Prober::endWithoutReply(int id, std::vector<Waiter> &late)
{
    Flight &flight = m_flights.at(id);
    note(flight, QStringLiteral("no reply within the probe's limit, after %1 request(s)").arg(flight.requests));
    ProbeOutcome none = noReply(flight);
    m_stationOf.remove(flight.key);
    m_flights.erase(id);
    armDeadlines();
    deliver(late, none);
}

void Prober::handleReply(int id, const QStringList &fields)
{
    const auto found = m_flights.find(id);
    if (found == m_flights.end())
        return;
    ProbeOutcome outcome;
    outcome.fields = fields;
    outcome.answered = true;
    // Counts from the flight's start, also for a probe that joined later: started at 1000 ms and
    // answered at 1250 ms gives 0.25.
    outcome.seconds = double(m_clock.elapsed() - found->second.startMs) / 1000.0;
    note(found->second, QStringLiteral("reply of %1 fields").arg(fields.size()));
    // A missing or unreadable time leaves clockOffset empty and a note in the log; the probe still
    // counts as answered. The message counts fields from 1, so position 4 in a reply of four
    // fields is reported as field 5.
    if (m_timeField >= 0) {
        const ClockOffset offset = m_timeField < fields.size()
            ? clockOffset(fields.at(m_timeField), found->second.lastSent, QDateTime::currentDateTimeUtc())
            : ClockOffset{std::nullopt, QStringLiteral("the reply has no field %1 for its time").arg(m_timeField + 1)};
        outcome.clockOffset = offset.seconds;
        note(found->second,
             offset.seconds
                 ? QStringLiteral("the station's clock is %1 s from this machine's").arg(*offset.seconds, 0, 'f', 3)
                 : QStringLiteral("no clock offset: %1").arg(offset.problem));
    }
    finish(id, std::move(outcome));
}

void Prober::fail(int id, SendFailure failure, const QString &reason)
{
    const auto found = m_flights.find(id);
    if (found == m_flights.end())
        return;
    ProbeOutcome outcome;
    outcome.reason = reason;
    outcome.failure = QString::fromLatin1(failureLabel(failure));
    // Only the log's copy of the reason is cut, at 400 characters; the outcome keeps it whole.
    note(found->second, QStringLiteral("failed: %1").arg(reason.left(qsizetype(2) * kMaxLabelText)));
    finish(id, std::move(outcome));
}

// The id must be in m_flights, which both callers check. The flight is emptied and erased before
// deliver(), so that a callback probing the same station starts a new flight instead of joining
// this one.
void Prober::finish(int id, ProbeOutcome outcome)
{
    const auto found = m_flights.find(id);
    std::vector<Waiter> waiters = std::move(found->second.waiters);
    outcome.requests = found->second.requests;
    outcome.log = found->second.log.join(u'\n');
    m_stationOf.remove(found->second.key);
    m_flights.erase(found);
    armDeadlines();
    deliver(waiters, outcome);
}

void Prober::deliver(std::vector<Waiter> &waiters, ProbeOutcome &outcome)
{
    // Lowered before the callbacks, so that one which reads running() or starts a probe no longer
    // sees these counted. Waiters whose context is gone are counted out too, though their done is
    // not called.
    m_running -= int(waiters.size());
    if (m_format)
        outcome.body = m_format(outcome);
    for (Waiter &waiter : waiters) {
        if (waiter.context)
            waiter.done(outcome);
    }
}
