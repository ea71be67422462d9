#include "headless.h"

#include "sohquery.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void write(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int runQuery(int argc, char *argv[], const QueryOptions &options)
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
    write(stdout, output.standardOutput);
    write(stderr, output.standardError);
    return int(result.status);
}

} // namespace

int runWithoutWindow(const CommandLine &command, int argc, char *argv[])
{
    switch (command.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        write(stdout, command.text.toUtf8() + (command.text.endsWith(u'\n') ? "" : "\n"));
        return 0;
    case CommandLine::Action::Refuse: {
        if (command.exitCode == int(QueryStatus::Unknown) && command.query.format == QueryFormat::Nagios) {
            QueryResult refused;
            refused.reason = command.text;
            write(stdout, formatQueryResult(command.query, refused).standardOutput);
        }
        write(stderr, QStringLiteral("peer_a: %1\nTry 'peer_a --help' for the options.\n").arg(command.text).toUtf8());
        return command.exitCode;
    }
    case CommandLine::Action::Query: return runQuery(argc, argv, command.query);
    case CommandLine::Action::OpenWindow: break;
    }
    return 2;
}
