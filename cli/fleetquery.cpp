#include "fleetquery.h"

#include "clockoffset.h"

#include "attempttime.h"
#include "fieldcheck.h"
#include "linkconstants.h"
#include "stationasker.h"

#include <QPointer>
#include <QTimer>

namespace {

// How often a port held by another check is tried again.
constexpr int kBindRetryMs = 50;
// Requests that may go at once: what the rate allows in this long (the
// pace's grain is 10 ms), and one more, so that a wake that comes late
// loses none of the rate.
constexpr int kBurstMs = 25;

} // namespace

FleetQuery::FleetQuery(const QueryOptions &options, const QList<ListedStation> &stations, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_asker(new StationAsker(this))
    , m_stations(stations)
{
    // Checks of this machine share the one port that stations answer to: the
    // first holds it and asks for the others.
    m_asker->setPortSharing(PortShare{PortSharing::ServeOrAsk, options.sharePortWith, false});
    connect(m_asker, &StationAsker::othersServed, this, &FleetQuery::othersServed);
    m_results.resize(stations.size());
    for (qsizetype i = 0; i < stations.size(); ++i) {
        if (stations[i].problem.isEmpty())
            m_toAsk.push_back(int(i));
        else
            m_results[i].reason = stations[i].problem;
    }
    // A station listed more than once is asked once: each of its places
    // gets what came.
    connect(m_asker, &StationAsker::requestSent, this, [this](int id, int number) {
        for (const int station : m_placesOf[size_t(id)]) {
            m_results[station].attempts = number;
            m_lastSent[station] = QDateTime::currentDateTimeUtc();
            note(station, 1, QStringLiteral("request %1 sent").arg(number));
        }
    });
    connect(m_asker, &StationAsker::replied, this, [this](int id, const QStringList &fields, const QHostAddress &from) {
        const std::vector<int> &places = m_placesOf[size_t(id)];
        QueryResult &result = m_results[places.front()];
        result.fields = fields;
        result.replied = true;
        result.from = from;
        if (m_options.timeField >= 0) {
            const ClockOffset offset = m_options.timeField < fields.size()
                ? clockOffset(fields.at(m_options.timeField), m_lastSent.value(places.front()),
                              QDateTime::currentDateTimeUtc())
                : ClockOffset{std::nullopt,
                              QStringLiteral("the reply has no field %1 for its time").arg(m_options.timeField + 1)};
            result.clockOffset = offset.seconds;
            result.clockProblem = offset.problem;
        }
        for (const int station : places) {
            if (station != places.front())
                m_results[station] = result;
            note(station, 2, QStringLiteral("reply from %1: %2 fields").arg(from.toString()).arg(fields.size()));
        }
        const Judgement judgement = judgeReply(result);
        finishStation(id, judgement.status, judgement.summary());
    });
    connect(m_asker, &StationAsker::failed, this,
            [this](int id, SendFailure, const QString &reason) { finishStation(id, QueryStatus::Unknown, reason); });
    connect(m_asker, &StationAsker::timedOut, this, [this](int id, qint64 dropped) {
        for (const int station : m_placesOf[size_t(id)])
            note(station, 2, QStringLiteral("no reply within the time"));
        // Its reply may be among the datagrams dropped: not known to be silent.
        if (dropped > 0)
            finishStation(id, QueryStatus::Unknown, QString(), dropped);
        else
            finishStation(id, QueryStatus::Critical);
    });
}

bool FleetQuery::servesOthers() const
{
    return m_asker->servesOthers();
}

void FleetQuery::refuseNewcomers()
{
    m_asker->refuseNewcomers();
}

qint64 FleetQuery::limitMs() const
{
    return limitMilliseconds(m_options.timeoutSeconds);
}

void FleetQuery::start()
{
    QTimer::singleShot(0, this, [this] {
        m_clock.start();
        m_left = int(m_toAsk.size());
        if (m_left == 0) // none could be asked: no port is needed
            return finishAll(QueryStatus::Unknown, QString());
        bindAndSend();
    });
}

void FleetQuery::bindAndSend()
{
    const BindError error = m_asker->bind(m_options.localPort);
    if (error.failed())
        return portNotBound(error);
    m_waitedMs = m_clock.elapsed();
    if (m_options.verbosity > 0) {
        const QString port = m_asker->asksThroughHolder()
            ? QStringLiteral("asking through the peer A that holds UDP port %1").arg(m_options.localPort)
            : QStringLiteral("holding UDP port %1").arg(m_asker->localPort());
        for (const int station : m_toAsk)
            note(station, 1,
                 m_waitedForPort ? QStringLiteral("%1, after waiting %2 ms for it").arg(port).arg(m_waitedMs) : port);
    }
    askAll();
}

// Fails the query, or tries the port again while the query has time.
void FleetQuery::portNotBound(const BindError &error)
{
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
    if (!error.heldBy.isEmpty())
        return finishAll(QueryStatus::Unknown,
                         QStringLiteral("UDP port %1 stayed in use for the query's %2 s: %3")
                             .arg(m_options.localPort)
                             .arg(m_options.timeoutSeconds)
                             .arg(error.heldBy));
    return finishAll(QueryStatus::Unknown,
                     QStringLiteral("UDP port %1 stayed in use for the query's %2 s, by another program. For "
                                    "stations that answer to the port a request came from, --local-port 0 "
                                    "sends from any free port")
                         .arg(m_options.localPort)
                         .arg(m_options.timeoutSeconds));
}

void FleetQuery::askAll()
{
    // What the wait for the port left of the time is each station's, shared
    // by its requests; a name's lookup counts against the first.
    const qint64 limit = qMax<qint64>(1, limitMs() - m_clock.elapsed());
    m_asker->setRate(m_options.ratePerSecond, 1 + m_options.ratePerSecond * kBurstMs / 1000);
    m_asker->setLookupTimeout(
        std::chrono::milliseconds(qMin<qint64>(kLookupTimeout.count(), attemptMilliseconds(limit, m_options.retries))));
    std::vector<int> ids;
    ids.reserve(m_toAsk.size());
    QHash<QString, int> askOf; // by the station as given
    for (const int station : m_toAsk) {
        const QString &text = m_stations[station].station;
        const auto asked = askOf.constFind(text);
        if (asked != askOf.cend()) {
            m_placesOf[size_t(*asked)].push_back(station);
            continue;
        }
        const int id = m_asker->ask(StationAsker::Ask{text, limit, m_options.retries, true});
        if (size_t(id) >= m_placesOf.size())
            m_placesOf.resize(size_t(id) + 1);
        m_placesOf[size_t(id)] = {station};
        askOf.insert(text, id);
        ids.push_back(id);
    }
    // In the order given; those past the rate wait their turn. A handler may
    // finish the query (and its caller delete it) as the last one ends.
    const QPointer<FleetQuery> alive(this);
    for (const int id : ids) {
        m_asker->start(id);
        if (!alive)
            return;
    }
}

void FleetQuery::finishStation(int id, QueryStatus status, const QString &reason, qint64 dropped)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const int station : m_placesOf[size_t(id)]) {
        QueryResult &result = m_results[station];
        result.status = status;
        result.reason = reason;
        result.droppedMeanwhile = dropped;
        // The check's whole time, its wait for the port included.
        result.elapsedMs = m_waitedMs + m_asker->elapsedMs(id);
        result.finishedAt = now;
        --m_left;
    }
    if (m_left == 0)
        finishAll(QueryStatus::Unknown, QString());
}

Judgement FleetQuery::judgeReply(const QueryResult &result) const
{
    // A threshold on the clock's offset is judged as one on a field after
    // the reply's last, named clock_offset.
    QStringList fields = result.fields;
    QStringList names = m_options.names;
    QList<FieldCheck> checks = m_options.checks;
    const int clock = int(fields.size());
    for (FieldCheck &check : checks) {
        if (check.field != kClockOffsetField)
            continue;
        check.field = clock;
        if (fields.size() == clock) {
            fields.append(result.clockOffset ? QString::number(*result.clockOffset, 'f', 3) : result.clockProblem);
            while (names.size() < clock)
                names.append(QString());
            names.append(QStringLiteral("clock_offset"));
        }
    }
    return judgeFields(fields, checks, names);
}

void FleetQuery::note(int station, int level, const QString &line)
{
    if (m_options.verbosity >= level)
        m_results[station].log.append(QStringLiteral("+%1 ms: %2").arg(m_clock.elapsed()).arg(line));
}

void FleetQuery::finishAll(QueryStatus status, const QString &reason)
{
    m_drops = m_asker->droppedSinceBound();
    for (const int station : m_toAsk)
        note(station, 3,
             QStringLiteral("datagrams from other senders ignored: %1; dropped by this machine: %2")
                 .arg(m_asker->ignoredCount())
                 .arg(m_drops));
    m_asker->close();
    for (qsizetype i = 0; i < m_results.size(); ++i) {
        QueryResult &result = m_results[i];
        if (!result.finishedAt.isNull())
            continue;
        if (m_stations[i].problem.isEmpty()) { // the whole query could not be made
            result.status = status;
            result.reason = reason;
        }
        result.finishedAt = QDateTime::currentDateTimeUtc();
    }
    // After this the caller may delete the query: nothing of it runs again.
    emit finished(m_results);
}
