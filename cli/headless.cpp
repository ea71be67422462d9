/*
 * Carries out the command-line actions that need no window: it prints help or version text,
 * reports a refused command line, or asks stations and prints the answer, and it returns the exit
 * status. A query first becomes a list of stations, then FleetQuery works through it inside a
 * QCoreApplication event loop until finished() hands back the results. These are formatted and
 * written through the one StandardStreams object, which is made before everything else.
 */
#include "headless.h"

#include "fleetquery.h"
#include "queryoutput.h"
#include "standardstreams.h"
#include "stationaddress.h"

#include <QCoreApplication>
#include <QFile>

namespace {

// Exit status when the output could not be written: the query's "could not
// be made", since nobody got its answer.
constexpr int kOutputFailed = int(QueryStatus::Unknown);

// The stations to ask: the one or those given, or those a file lists.
bool listStations(const QueryOptions &options, QList<ListedStation> &stations, QString &error)
{
    if (options.stationsFile.isEmpty()) {
        const QStringList given = options.stations.isEmpty() ? QStringList{options.station} : options.stations;
        // A bad address is stored with its entry instead of failing the list, so the function
        // returns true and the other stations can still be asked.
        for (const QString &station : given)
            stations.append(ListedStation{station, station, parseStationAddress(station).error});
        return true;
    }
    QFile file;
    const bool opened = options.stationsFile == u"-"
        ? file.open(stdin, QIODevice::ReadOnly)
        : (file.setFileName(options.stationsFile), file.open(QIODevice::ReadOnly | QIODevice::Text));
    if (!opened) {
        error = QStringLiteral("cannot read %1: %2").arg(options.stationsFile, file.errorString());
        return false;
    }
    constexpr qint64 kMaxListBytes = qint64(64) * 1024 * 1024;
    // One byte more than the limit is asked for, so 67108864 bytes pass and 67108865 are refused,
    // and endless standard input cannot fill memory.
    const QByteArray text = file.read(kMaxListBytes + 1);
    if (text.size() > kMaxListBytes) {
        error = QStringLiteral("%1 is larger than 64 MiB").arg(options.stationsFile);
        return false;
    }
    stations = parseStationList(QString::fromUtf8(text));
    if (stations.isEmpty()) {
        error = QStringLiteral("%1 lists no station").arg(options.stationsFile);
        return false;
    }
    return true;
}

int runQuery(int argc, char *argv[], const QueryOptions &options, const StandardStreams &streams)
{
    QList<ListedStation> stations;
    QString error;
    // No query is run without a list: refused keeps its default status Unknown and goes through
    // the usual formatter, so JSON and Nagios readers still get a record.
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
    // Connected before start(), and quit() has an event loop to end because finished() comes from
    // inside exec().
    QObject::connect(&query, &FleetQuery::finished, &app, [&results](const QList<QueryResult> &finished) {
        results = finished;
        QCoreApplication::quit();
    });
    query.start();
    QCoreApplication::exec();
    const bool fleet = options.isFleet();
    // value(0) gives a default result, status Unknown, should the list be empty.
    const QueryOutput output = fleet ? formatFleetResults(options, stations, results, query.systemDrops())
                                     : formatQueryResult(options, results.value(0));
    if (fleet)
        streams.writeError(output.standardError);
    const bool written = streams.writeOutput(output.standardOutput);
    if (!fleet)
        streams.writeError(output.standardError);
    if (!written) {
        streams.writeError("peer_a: the result could not be written to standard output\n");
        return kOutputFailed;
    }
    return int(fleet ? fleetStatus(results) : results.value(0).status);
}

} // namespace

int runWithoutWindow(const CommandLine &command, int argc, char *argv[])
{
    // A closed descriptor 1 or 2 would otherwise be given to the next file or socket opened, and
    // output would land in it.
    const StandardStreams streams; // before any descriptor is opened
    switch (command.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        if (!streams.writeOutput(command.text.toUtf8() + (command.text.endsWith(u'\n') ? "" : "\n"))) {
            streams.writeError("peer_a: standard output could not be written\n");
            return kOutputFailed;
        }
        return 0;
    case CommandLine::Action::Refuse: {
        if (command.exitCode == int(QueryStatus::Unknown) && command.query.format != QueryFormat::Text) {
            // A monitoring engine or a pipeline still gets its one answer.
            QueryResult refused;
            refused.reason = command.text;
            refused.finishedAt = QDateTime::currentDateTimeUtc();
            streams.writeOutput(formatQueryResult(command.query, refused).standardOutput);
            // Nagios is done with its one line here; JSON goes on to put the message on standard
            // error as well.
            if (command.query.format == QueryFormat::Nagios)
                return command.exitCode;
        }
        streams.writeError(
            QStringLiteral("peer_a: %1\nTry 'peer_a --help' for the options.\n").arg(command.text).toUtf8());
        return command.exitCode;
    }
    case CommandLine::Action::Query: return runQuery(argc, argv, command.query, streams);
    case CommandLine::Action::OpenWindow:
    case CommandLine::Action::Exporter: break; // main() runs these
    }
    return 2;
}
