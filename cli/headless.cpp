#include "headless.h"

#include "queryoutput.h"
#include "sohquery.h"
#include "standardstreams.h"

#include <QCoreApplication>

namespace {

// Exit status when the output could not be written: the query's "could not
// be made", since nobody got its answer.
constexpr int kOutputFailed = int(QueryStatus::Unknown);

int runQuery(int argc, char *argv[], const QueryOptions &options, const StandardStreams &streams)
{
    QCoreApplication app(argc, argv); // no window system, no platform plugin
    QueryResult result;
    SohQuery query(options);
    QObject::connect(&query, &SohQuery::finished, &app, [&result](const QueryResult &finished) {
        result = finished;
        QCoreApplication::quit();
    });
    query.start();
    QCoreApplication::exec();
    const QueryOutput output = formatQueryResult(options, result);
    const bool written = streams.writeOutput(output.standardOutput);
    streams.writeError(output.standardError);
    if (!written) {
        streams.writeError("peer_a: the result could not be written to standard output\n");
        return kOutputFailed;
    }
    return int(result.status);
}

} // namespace

int runWithoutWindow(const CommandLine &command, int argc, char *argv[])
{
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
            if (command.query.format == QueryFormat::Nagios)
                return command.exitCode;
        }
        streams.writeError(
            QStringLiteral("peer_a: %1\nTry 'peer_a --help' for the options.\n").arg(command.text).toUtf8());
        return command.exitCode;
    }
    case CommandLine::Action::Query: return runQuery(argc, argv, command.query, streams);
    case CommandLine::Action::OpenWindow: break;
    }
    return 2;
}
