#include "fleetquery.h"

#include "attempttime.h"
#include "fieldcheck.h"
#include "fleetendpoint.h"
#include "linkconstants.h"
#include "replytext.h"

namespace {

// How often requests are sent and limits checked: the pace's granularity.
constexpr int kTickMs = 5;
constexpr int kBindRetryMs = 50;

} // namespace

FleetQuery::FleetQuery(const QueryOptions &options, const QList<ListedStation> &stations, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_endpoint(new FleetEndpoint(this))
{
    m_tick.setTimerType(Qt::PreciseTimer);
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &FleetQuery::tick);
    connect(m_endpoint, &FleetEndpoint::datagramReceived, this, &FleetQuery::handleDatagram);
    connect(m_endpoint, &FleetEndpoint::stationFailed, this,
            [this](int station, FleetEndpoint::Failure, const QString &reason) {
                finishStation(station, QueryStatus::Unknown, reason);
            });
    m_stations.resize(size_t(stations.size()));
    for (qsizetype i = 0; i < stations.size(); ++i) {
        m_endpoint->addStation(stations[i].station);
        if (!stations[i].problem.isEmpty()) {
            m_stations[size_t(i)].result.reason = stations[i].problem;
            m_stations[size_t(i)].done = true;
        }
    }
}

qint64 FleetQuery::limitMs() const
{
    return limitMilliseconds(m_options.timeoutSeconds);
}

void FleetQuery::start()
{
    QTimer::singleShot(0, this, [this] {
        m_clock.start();
        bindAndStart();
    });
}

void FleetQuery::bindAndStart()
{
    for (size_t i = 0; i < m_stations.size(); ++i) {
        if (!m_stations[i].done)
            m_toSend.push_back(int(i));
    }
    m_left = int(m_toSend.size());
    if (m_left == 0) // none could be asked: no port is needed
        return finishAll(QueryStatus::Unknown, QString());
    bindAndSend();
}

void FleetQuery::bindAndSend()
{
    const BindError error = m_endpoint->bind(m_options.localPort);
    if (error.failed()) {
        if (!error.portInUse)
            return finishAll(QueryStatus::Unknown,
                             QStringLiteral("Cannot open UDP port %1 to listen for replies: %2.")
                                 .arg(QString::number(m_options.localPort), error.text));
        // Another check of this host may hold the port for a moment: wait
        // for it within the query's time.
        if (m_options.localPort != 0 && m_clock.elapsed() + kBindRetryMs < limitMs()) {
            if (!m_waitedForPort)
                emit waitingForPort();
            m_waitedForPort = true;
            QTimer::singleShot(kBindRetryMs, this, &FleetQuery::bindAndSend);
            return;
        }
        return finishAll(QueryStatus::Unknown,
                         QStringLiteral("UDP port %1 stayed in use for the query's %2 s, by a peer A window, another "
                                        "check or another program. --local-port 0 sends from any free port")
                             .arg(m_options.localPort)
                             .arg(m_options.timeoutSeconds));
    }
    m_dropsAtStart = m_endpoint->systemDropCount();
    // What the wait for the port left of the time is shared by each
    // station's requests, evenly; a name's lookup counts against the first.
    m_attemptMs = attemptMilliseconds(limitMs() - m_clock.elapsed(), m_options.retries);
    m_endpoint->setLookupTimeout(std::chrono::milliseconds(qMin<qint64>(kLookupTimeout.count(), m_attemptMs)));
    m_sendingSinceMs = m_clock.elapsed();
    m_tick.start();
    tick();
}

void FleetQuery::tick()
{
    const qint64 now = m_clock.elapsed();
    expireDue(now);
    sendDue(now);
}

void FleetQuery::sendDue(qint64 nowMs)
{
    // The pace: as many requests as the rate allows since sending began.
    const qint64 allowed = (nowMs - m_sendingSinceMs + kTickMs) * m_options.ratePerSecond / 1000 + 1;
    while (m_sent < allowed && !m_toSend.empty()) {
        if (m_endpoint->lookupsFull()) {
            // Names wait for the name server: the pace goes on from here once they are answered.
            m_sendingSinceMs = nowMs - m_sent * 1000 / m_options.ratePerSecond;
            return;
        }
        const int index = m_toSend.front();
        m_toSend.pop_front();
        Station &station = m_stations[size_t(index)];
        if (station.done)
            continue;
        if (station.firstSentMs < 0)
            station.firstSentMs = nowMs;
        ++m_sent;
        // A request that cannot go finishes its station (stationFailed()).
        if (!m_endpoint->send(index, QByteArrayView(kSohRequest), kStationPort))
            continue;
        const int attempt = ++station.result.attempts;
        // Its time is its own: shared by its requests from its first.
        const qint64 deadline =
            qMin(nowMs + m_attemptMs, station.firstSentMs + m_attemptMs * qint64(1 + m_options.retries));
        m_inFlight.push_back(InFlight{deadline, index, attempt});
    }
}

void FleetQuery::expireDue(qint64 nowMs)
{
    while (!m_inFlight.empty() && m_inFlight.front().deadlineMs <= nowMs) {
        const InFlight due = m_inFlight.front();
        m_inFlight.pop_front();
        Station &station = m_stations[size_t(due.station)];
        if (station.done || due.attempt != station.result.attempts)
            continue;
        if (station.result.attempts <= m_options.retries)
            m_toSend.push_front(due.station); // a retry goes before stations not yet asked
        else if (m_endpoint->waitsForName(due.station))
            m_endpoint->refuseWaiting(due.station); // nothing went out: UNKNOWN, never silent
        else if (const qint64 dropped = dropsSoFar(); dropped > 0)
            // Its reply may be among them: not known to be silent.
            finishStation(due.station, QueryStatus::Unknown, QString(), dropped);
        else
            finishStation(due.station, QueryStatus::Critical);
    }
}

qint64 FleetQuery::dropsSoFar() const
{
    const qint64 now = m_endpoint->systemDropCount();
    return m_dropsAtStart < 0 || now < 0 ? 0 : now - m_dropsAtStart;
}

void FleetQuery::handleDatagram(int index, QByteArrayView datagram, const AddressKey &sender)
{
    Station &station = m_stations[size_t(index)];
    if (station.done || station.result.attempts == 0)
        return;
    QStringList fields;
    if (!ReplyText::forEachReplyRow(datagram, [&fields](QLatin1String row) { fields.append(row); }))
        return;
    station.result.fields = fields;
    station.result.replied = true;
    station.result.from = hostAddress(sender);
    const Judgement judgement = judgeFields(fields, m_options.checks, m_options.names);
    finishStation(index, judgement.status, judgement.summary());
}

void FleetQuery::finishStation(int index, QueryStatus status, const QString &reason, qint64 dropped)
{
    Station &station = m_stations[size_t(index)];
    if (station.done)
        return;
    station.done = true;
    station.result.status = status;
    station.result.reason = reason;
    station.result.droppedMeanwhile = dropped;
    station.result.elapsedMs = station.firstSentMs < 0 ? 0 : m_clock.elapsed() - station.firstSentMs;
    station.result.finishedAt = QDateTime::currentDateTimeUtc();
    if (--m_left == 0)
        finishAll(QueryStatus::Unknown, QString());
}

void FleetQuery::finishAll(QueryStatus status, const QString &reason)
{
    m_drops = dropsSoFar();
    m_tick.stop();
    m_endpoint->close();
    QList<QueryResult> results;
    results.reserve(qsizetype(m_stations.size()));
    for (Station &station : m_stations) {
        if (!station.done) { // the whole query could not be made
            station.result.status = status;
            station.result.reason = reason;
            station.result.finishedAt = QDateTime::currentDateTimeUtc();
        }
        if (station.result.finishedAt.isNull())
            station.result.finishedAt = QDateTime::currentDateTimeUtc();
        results.append(station.result);
    }
    // After this the caller may delete the query: nothing of it runs again.
    emit finished(results);
}
