#include "runquery.h"

#include "fleetquery.h"
#include "queryoutput.h"
#include "stationaddress.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The stations a file lists, read within the query's limit: a FIFO or a pipe
// that gives nothing, or never ends, must not hold a check past it. The
// reading goes on, on a thread of its own, until the program ends.
QList<ListedStation> readStationsWithin(const QString &path, double seconds, QString &error)
{
    struct Reading
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        QList<ListedStation> stations;
        QString error;
    };
    const auto reading = std::make_shared<Reading>();
    std::thread([reading, path] {
        QString readError;
        QList<ListedStation> stations = readStationsFile(path, readError);
        const std::lock_guard<std::mutex> lock(reading->mutex);
        reading->stations = std::move(stations);
        reading->error = readError;
        reading->finished = true;
        reading->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(reading->mutex);
    if (!reading->done.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return reading->finished; })) {
        error = QStringLiteral("%1 gave no whole list of stations within the query's %2 s: is it a FIFO or a pipe "
                               "that nothing writes to, or that is never closed?")
                    .arg(path)
                    .arg(seconds);
        return {};
    }
    error = reading->error;
    return reading->stations;
}

// The stations to ask: the one or those given, or those a file lists.
bool listStations(const QueryOptions &options, QList<ListedStation> &stations, QString &error)
{
    if (options.stationsFile.isEmpty()) {
        const QStringList given = options.stations.isEmpty() ? QStringList{options.station} : options.stations;
        for (const QString &station : given)
            stations.append(ListedStation{station, station, parseStationAddress(station).error});
        return true;
    }
    stations = readStationsWithin(options.stationsFile, options.timeoutSeconds, error);
    return error.isEmpty();
}

} // namespace

int runQuery(const QueryOptions &options, int argc, char *argv[], const StandardStreams &streams)
{
    QList<ListedStation> stations;
    QString error;
    if (!listStations(options, stations, error)) {
        QueryResult refused;
        refused.reason = error;
        refused.finishedAt = QDateTime::currentDateTimeUtc();
        const QueryOutput output = formatQueryResult(options, refused);
        streams.writeOutput(output.standardOutput);
        streams.writeError(output.standardError);
        return int(QueryStatus::Unknown);
    }
    QCoreApplication app(argc, argv); // no window system, no platform plugin
    QList<QueryResult> results;
    FleetQuery query(options, stations);
    if (options.format == QueryFormat::Text) { // the machine formats give one answer, at the end
        QObject::connect(&query, &FleetQuery::waitingForPort, &app, [&options, &streams] {
            streams.writeError(QStringLiteral("peer_a: UDP port %1 is in use; waiting for it for up to %2 s\n")
                                   .arg(options.localPort)
                                   .arg(options.timeoutSeconds)
                                   .toUtf8());
        });
    }
    QObject::connect(&query, &FleetQuery::finished, &app, [&results](const QList<QueryResult> &finished) {
        results = finished;
        QCoreApplication::quit();
    });
    query.start();
    QCoreApplication::exec();
    const bool fleet = options.isFleet();
    const QueryOutput output = fleet ? formatFleetResults(options, stations, results, query.systemDrops())
                                     : formatQueryResult(options, results.value(0));
    if (fleet)
        streams.writeError(output.standardError);
    const bool written = streams.writeOutput(output.standardOutput);
    if (!fleet)
        streams.writeError(output.standardError);
    // Checks that asked through this one (it held the port) are answered or
    // time out before it ends, within the longest time a check may take.
    // Newcomers are taken while its own time lasts, so that one never
    // serves for longer than its time and the longest of theirs.
    if (query.servesOthers()) {
        QObject::connect(&query, &FleetQuery::othersServed, &app, &QCoreApplication::quit);
        QTimer::singleShot(query.remainingMs(), &query, &FleetQuery::refuseNewcomers);
        QTimer::singleShot(std::chrono::seconds(qint64(kMaxQuerySeconds) + 1), &app, &QCoreApplication::quit);
        QCoreApplication::exec();
    }
    if (!written) {
        streams.writeError("peer_a: the result could not be written to standard output\n");
        return int(QueryStatus::Unknown);
    }
    return int(fleet ? fleetStatus(results) : results.value(0).status);
}
