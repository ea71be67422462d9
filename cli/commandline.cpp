#include "commandline.h"

#include "queryresult.h"
#include "sohprotocol.h"

#include <QCommandLineParser>

#include <algorithm>

namespace {

const QString kQuery = QStringLiteral("query");
const QString kTimeout = QStringLiteral("timeout");
const QString kRetries = QStringLiteral("retries");
const QString kFormat = QStringLiteral("format");
const QString kLocalPortOption = QStringLiteral("local-port");

CommandLine refuse(const QString &why, bool query, QueryFormat format = QueryFormat::Text)
{
    CommandLine command;
    command.action = CommandLine::Action::Refuse;
    command.text = why;
    command.exitCode = query ? int(QueryStatus::Unknown) : 2;
    command.query.format = format;
    return command;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("peer A asks a field station for its state-of-health (SOH) report over UDP.\n"
                       "Without options it opens its window. With --query it asks once, without a\n"
                       "window, prints the reply's fields and exits: 0 a reply came, 2 no reply in\n"
                       "time, 3 the query could not be made (as monitoring plugins do)."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption query(
        kQuery, QStringLiteral("Ask STATION (default %1) once, without a window.").arg(QLatin1String(kDefaultStation)));
    const QCommandLineOption timeout(kTimeout,
                                     QStringLiteral("With --query: seconds to wait for each request's reply, "
                                                    "more than 0 and at most 3600 (default 2)."),
                                     QStringLiteral("seconds"), QStringLiteral("2"));
    const QCommandLineOption retries(kRetries,
                                     QStringLiteral("With --query: further requests after a timeout, 0 to 100 "
                                                    "(default 0)."),
                                     QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption format(kFormat,
                                    QStringLiteral("With --query: text (each field on a line), json or nagios "
                                                   "(default text)."),
                                    QStringLiteral("format"), QStringLiteral("text"));
    const QCommandLineOption localPort(kLocalPortOption,
                                       QStringLiteral("With --query: the UDP port to send from and listen on "
                                                      "(default %1; 0 for any free port).")
                                           .arg(kLocalPort),
                                       QStringLiteral("port"), QString::number(kLocalPort));
    parser.addOptions({help, version, query, timeout, retries, format, localPort});
    parser.addPositionalArgument(QStringLiteral("station"),
                                 QStringLiteral("With --query: the station's IPv4 or IPv6 address, or its name."),
                                 QStringLiteral("[station]"));

    const bool wantsQuery = std::any_of(arguments.begin(), arguments.end(), [](const QString &argument) {
        return argument == u"--query" || argument.startsWith(u"--query=");
    });
    if (!parser.parse(arguments)) {
        // A monitoring system that asked for its format gets it even now.
        const qsizetype at = arguments.indexOf(QStringLiteral("--format"));
        const bool nagios =
            arguments.contains(QStringLiteral("--format=nagios")) || (at >= 0 && arguments.value(at + 1) == u"nagios");
        return refuse(parser.errorText(), wantsQuery, nagios ? QueryFormat::Nagios : QueryFormat::Text);
    }

    CommandLine command;
    if (parser.isSet(help)) {
        command.action = CommandLine::Action::ShowHelp;
        // With no application object, Qt cannot know the program's name.
        command.text = parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("peer_a"));
        return command;
    }
    if (parser.isSet(version)) {
        command.action = CommandLine::Action::ShowVersion;
        command.text = QStringLiteral("peer A %1").arg(QStringLiteral(PEERA_VERSION));
        return command;
    }

    const QStringList positional = parser.positionalArguments();
    if (!parser.isSet(query)) {
        for (const QCommandLineOption &option : {timeout, retries, format, localPort}) {
            if (parser.isSet(option))
                return refuse(QStringLiteral("--%1 goes with --query").arg(option.names().first()), false);
        }
        if (!positional.isEmpty())
            return refuse(QStringLiteral("a station is given only with --query"), false);
        return command; // the window
    }

    command.action = CommandLine::Action::Query;
    QueryOptions &options = command.query;
    const QString formatName = parser.value(format);
    if (formatName == u"text")
        options.format = QueryFormat::Text;
    else if (formatName == u"json")
        options.format = QueryFormat::Json;
    else if (formatName == u"nagios")
        options.format = QueryFormat::Nagios;
    else
        return refuse(QStringLiteral("--format must be text, json or nagios"), true);
    const auto refuseQuery = [&options](const QString &why) { return refuse(why, true, options.format); };

    if (positional.size() > 1)
        return refuseQuery(QStringLiteral("--query asks one station, not %1").arg(positional.size()));
    options.station = positional.value(0, QLatin1String(kDefaultStation));

    bool ok = false;
    options.timeoutSeconds = parser.value(timeout).toDouble(&ok);
    if (!ok || !(options.timeoutSeconds > 0) || options.timeoutSeconds > 3600)
        return refuseQuery(QStringLiteral("--timeout must be a number of seconds more than 0 and at most 3600"));
    options.retries = parser.value(retries).toInt(&ok);
    if (!ok || options.retries < 0 || options.retries > 100)
        return refuseQuery(QStringLiteral("--retries must be a whole number from 0 to 100"));
    const uint port = parser.value(localPort).toUInt(&ok);
    if (!ok || port > 65535)
        return refuseQuery(QStringLiteral("--local-port must be a port number from 0 to 65535"));
    options.localPort = quint16(port);
    return command;
}

CommandLine parseCommandLine(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return parseCommandLine(arguments);
}
