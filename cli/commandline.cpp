/*
 * Turns the program's arguments into one CommandLine value, which says whether to open the window,
 * show help or the version, ask stations once, serve the exporter, or refuse with a message and an
 * exit code. Qt's parser splits the arguments first; the mode is then settled, options that belong
 * to another mode are refused, and each value is converted and range-checked. Names of fields are
 * read before the options that refer to fields, because those are resolved to indexes counted from
 * 0 through the names. The first problem ends the work: its refusal is a fresh value, so
 * half-filled options do not reach the caller. Nothing is printed, opened or sent here.
 */
#include "commandline.h"

#include "linkconstants.h"
#include "queryresult.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// A reply has at most as many fields as a datagram has bytes.
constexpr int kMaxFieldPosition = 65536;

// The scan of raw arguments in parseCommandLine spells out --query and --format itself, so a
// change to either name has to be made there too.
constexpr QLatin1StringView kQuery("query");
constexpr QLatin1StringView kTimeout("timeout");
constexpr QLatin1StringView kRetries("retries");
constexpr QLatin1StringView kFormat("format");
constexpr QLatin1StringView kLocalPortOption("local-port");
constexpr QLatin1StringView kNames("names");
constexpr QLatin1StringView kExporter("exporter");

// The field that FIELD names: a position counted from 1, or a name of --names.
std::optional<int> fieldIndex(const QString &field, const QStringList &names)
{
    bool number = false;
    const int position = field.toInt(&number);
    // A number is settled here and is not looked up as a name: "3" gives index 2, while "0" and
    // "70000" give nothing. parseNames refuses names that are numbers, so no name is hidden by
    // this.
    if (number)
        return position >= 1 && position <= kMaxFieldPosition ? std::optional<int>(position - 1) : std::nullopt;
    // An empty field must not reach the search, because the names may hold empty entries for
    // skipped fields: with "volts,,temp" it would match index 1. "temp" gives 2 there, the skipped
    // field still being counted.
    const qsizetype named = field.isEmpty() ? -1 : names.indexOf(field);
    return named >= 0 ? std::optional<int>(int(named)) : std::nullopt;
}

// --warning, --critical or --expect's FIELD=VALUE, or why it cannot be.
std::optional<FieldCheck> fieldCheck(FieldCheck::Kind kind, const QString &option, const QString &value,
                                     const QStringList &names, QString &error)
{
    // The first '=' divides the value, so later ones belong to the text: "status=a=b" compares the
    // field status with "a=b".
    const qsizetype equals = value.indexOf(u'=');
    const QString field = value.left(equals);
    // Without an '=', left(-1) above has returned the whole value. The test here keeps a bare "3"
    // from passing as a field with no range, and one message then covers both a missing '=' and an
    // unknown field.
    const std::optional<int> index = equals < 0 ? std::nullopt : fieldIndex(field, names);
    if (!index) {
        error = QStringLiteral("--%1 takes FIELD=%2, FIELD a position from 1 to %3 or a name given by --names")
                    .arg(option, kind == FieldCheck::Kind::Expect ? QStringLiteral("TEXT") : QStringLiteral("RANGE"))
                    .arg(kMaxFieldPosition);
        return std::nullopt;
    }
    FieldCheck check;
    check.kind = kind;
    check.field = *index;
    const QString rest = value.mid(equals + 1);
    if (kind == FieldCheck::Kind::Expect) {
        // Spaces around the text are dropped, so "status= OK " expects "OK". An empty text is
        // accepted as an expectation too.
        check.expected = rest.trimmed();
        return check;
    }
    QString why;
    const std::optional<ThresholdRange> range = parseThresholdRange(rest, why);
    if (!range) {
        // One arg() call fills all three places in a single pass, so a percent sign and digit
        // inside a later text is not taken for a placeholder.
        error = QStringLiteral("--%1 %2: %3").arg(option, field, why);
        return std::nullopt;
    }
    check.range = *range;
    return check;
}

// --names: labels for performance data too, so plain ones; empty to skip a field.
bool parseNames(const QString &value, QStringList &names, QString &error)
{
    // The star lets an empty name through, which is how a field is left unnamed.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]*$"));
    // The split keeps empty parts, so an entry's index is its field's index. The list is filled
    // before it is checked: after a false return it holds the refused names and must not be used.
    names = value.split(u',');
    for (const QString &name : std::as_const(names)) {
        bool number = false;
        // fieldIndex reads a number as a position, so a field named "12" could not be reached by
        // its name. "12V" does not convert and is allowed.
        name.toInt(&number);
        if (!plain.match(name).hasMatch() || number) {
            error = QStringLiteral("--names takes names of letters, digits, '_', '.' and '-' (not a number alone), "
                                   "separated by commas");
            return false;
        }
        // Empty names may repeat, as several fields can be skipped. A real name given twice would
        // be ambiguous, and indexOf would find just the first.
        if (!name.isEmpty() && names.count(name) > 1) {
            error = QStringLiteral("--names gives %1 twice").arg(name);
            return false;
        }
    }
    return true;
}

// "127.0.0.1:9850", "[::1]:9850": an IP address, never a name, and a port.
bool parseListenAddress(const QString &text, QHostAddress &address, quint16 &port)
{
    // The last colon is the one before the port, since an IPv6 address has colons of its own:
    // "[::1]:9850" divides into "[::1]" and "9850".
    const qsizetype colon = text.lastIndexOf(u':');
    // This covers both no colon (-1) and nothing before it (0), so ":9850" is refused and
    // listening on all interfaces has to be asked for with an address such as 0.0.0.0.
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    // Without brackets the end of an IPv6 address cannot be told from a port: "::1:9850" is itself
    // a valid address. Any colon left in an unbracketed host is therefore refused.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return false; // IPv6 goes in brackets
    bool ok = false;
    const uint number = QStringView(text).mid(colon + 1).toUInt(&ok);
    // setAddress reads an address literal and looks nothing up, so "localhost" fails here. The
    // port's range is tested first, which lets the cast below keep its full value.
    if (!ok || number > 65535 || !address.setAddress(host))
        return false;
    port = quint16(number);
    return true;
}

// A query's exit code is read as a check result, in which 2 means CRITICAL, so a query that could
// not be made ends with Unknown instead; other refusals end with 2. The format travels along so
// that the refusal can be shown in the form that was asked for.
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

// The first argument must be the program's name, which Qt's parser skips. The order of the checks
// decides which answer wins: --help comes before --version and before any conflict between modes,
// but an unknown option fails the parse and is refused even beside --help.
CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("peer A asks a field station for its state-of-health (SOH) report over UDP.\n"
                       "Without options it opens its window. With --query it asks once, without a\n"
                       "window, prints the reply's fields and exits as monitoring plugins do: 0 OK\n"
                       "(a reply came, within its thresholds), 1 WARNING, 2 CRITICAL (no reply in\n"
                       "time, or past a critical threshold), 3 UNKNOWN (the query could not be made).\n"
                       "FIELD is a field's position in the reply, from 1, or a name given by --names.\n"
                       "RANGE is in the Monitoring Plugins' format: 10 (0 to 10), 10: (10 or more),\n"
                       "~:10 (10 or less), 10:20, and @10:20 to alert inside."));
    // In each option with several names the long one stands last, because the refusals below quote
    // names().constLast(). A short name put at the end would turn up in messages as "--h".
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption query(
        kQuery, QStringLiteral("Ask STATION (default %1) once, without a window.").arg(QLatin1String(kDefaultStation)));
    const QCommandLineOption host({QStringLiteral("H"), QStringLiteral("host")},
                                  QStringLiteral("With --query: the station, as the station argument."),
                                  QStringLiteral("station"));
    // Defaults are given as text and take the same conversion and range check as typed values.
    // isSet() stays false for a default, so the checks for misplaced options react just to what
    // was typed.
    const QCommandLineOption timeout({QStringLiteral("t"), kTimeout},
                                     QStringLiteral("With --query: seconds the whole query may take, shared by "
                                                    "its requests, more than 0 and at most 3600 (default 2)."),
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
    const QCommandLineOption warning({QStringLiteral("w"), QStringLiteral("warning")},
                                     QStringLiteral("With --query: WARNING when FIELD's leading number is outside "
                                                    "RANGE (\"12.77V\" is 12.77). Repeatable."),
                                     QStringLiteral("FIELD=RANGE"));
    const QCommandLineOption critical({QStringLiteral("c"), QStringLiteral("critical")},
                                      QStringLiteral("With --query: CRITICAL when FIELD's leading number is outside "
                                                     "RANGE. Repeatable."),
                                      QStringLiteral("FIELD=RANGE"));
    const QCommandLineOption expect(QStringLiteral("expect"),
                                    QStringLiteral("With --query: CRITICAL when FIELD's text is not TEXT. "
                                                   "Repeatable."),
                                    QStringLiteral("FIELD=TEXT"));
    const QCommandLineOption names(kNames,
                                   QStringLiteral("With --query: names for the reply's fields in order, "
                                                  "separated by commas (an empty one leaves a field unnamed)."),
                                   QStringLiteral("name1,name2,..."));
    const QCommandLineOption stationsFile(QStringLiteral("stations"),
                                          QStringLiteral("With --query: ask every station that FILE lists (\"-\" for "
                                                         "standard input), one a line, a name to show after it; "
                                                         "'#' starts a comment."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("With several stations: requests sent per second, 1 to 1000000 "
                                                 "(default %1).")
                                      .arg(kDefaultRequestRate),
                                  QStringLiteral("n"), QString::number(kDefaultRequestRate));
    const QCommandLineOption exporter(kExporter,
                                      QStringLiteral("Serve SOH probes to Prometheus over HTTP at ADDRESS:PORT "
                                                     "(GET /probe?target=STATION, GET /metrics), without a window. "
                                                     "Takes --local-port, --retries, --names and --stations (the "
                                                     "only stations it may probe)."),
                                      QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption infoFields(QStringLiteral("info-fields"),
                                        QStringLiteral("With --exporter: the fields whose text each probe gives as "
                                                       "soh_field_info, by position from 1 or by a name of --names, "
                                                       "separated by commas. Name only fields whose text takes few "
                                                       "values (a status, not a time): each text is a series."),
                                        QStringLiteral("field1,field2,..."));
    const QCommandLineOption webConfig(QStringLiteral("web-config"),
                                       QStringLiteral("With --exporter: TLS and the users who may ask, from FILE in "
                                                      "the format Prometheus exporters share (tls_server_config, "
                                                      "basic_auth_users with bcrypt hashes)."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption maxRate(QStringLiteral("max-rate"),
                                     QStringLiteral("With --exporter: requests sent per second at most, for all "
                                                    "probes together, 1 to 1000000 (default %1).")
                                         .arg(kDefaultExporterRate),
                                     QStringLiteral("n"), QString::number(kDefaultExporterRate));
    parser.addOptions({help, version, query, host, timeout, retries, format, localPort, warning, critical, expect,
                       names, stationsFile, rate, exporter, infoFields, webConfig, maxRate});
    parser.addPositionalArgument(QStringLiteral("station"),
                                 QStringLiteral("With --query: the station's IPv4 or IPv6 address, or its name."),
                                 QStringLiteral("[station]"));

    // The raw arguments are searched because a failed parse may leave no usable result, and the
    // exit code still depends on the mode. "--query=x" counts as well: the option takes no value,
    // so the parse fails, yet a query was meant.
    const bool wantsQuery = std::any_of(arguments.begin(), arguments.end(), [](const QString &argument) {
        return argument == u"--query" || argument.startsWith(u"--query=");
    });
    // parse() reports an error through its return value and errorText(), where process() would
    // print it and end the program itself.
    if (!parser.parse(arguments)) {
        // A monitoring system or a pipeline that asked for its format gets it even now.
        const qsizetype at = arguments.indexOf(QStringLiteral("--format"));
        // Both spellings are recognised, "--format=json" and "--format json". If --format is the
        // last argument, value(at + 1) gives an empty string instead of reading past the end.
        const auto asked = [&](const QString &name) {
            return arguments.contains(QStringLiteral("--format=") + name)
                || (at >= 0 && arguments.value(at + 1) == name);
        };
        // The name has not been validated at this point, so an unknown one falls back to text. If
        // both names occur, nagios wins.
        const QueryFormat asFormat = asked(QStringLiteral("nagios")) ? QueryFormat::Nagios
            : asked(QStringLiteral("json"))                          ? QueryFormat::Json
                                                                     : QueryFormat::Text;
        return refuse(parser.errorText(), wantsQuery, asFormat);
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
    if (parser.isSet(exporter)) {
        if (parser.isSet(query))
            return refuse(QStringLiteral("--exporter and --query are two ways to run peer A: give one"), false);
        // These options have no meaning for the exporter; --retries, --local-port, --names and
        // --stations are left out because both modes take them. A new option for queries alone
        // belongs in this list and in the one for the window below.
        for (const QCommandLineOption &option : {host, timeout, format, warning, critical, expect, rate}) {
            if (parser.isSet(option))
                return refuse(QStringLiteral("--%1 goes with --query, not --exporter").arg(option.names().constLast()),
                              false);
        }
        if (!positional.isEmpty())
            return refuse(QStringLiteral("the exporter takes its stations from each probe's target"), false);
        command.action = CommandLine::Action::Exporter;
        // A reference into the value to be returned, so each assignment below lands in the result
        // directly.
        ExporterOptions &options = command.exporter;
        if (!parseListenAddress(parser.value(exporter), options.address, options.port))
            return refuse(QStringLiteral("--exporter takes ADDRESS:PORT, an IP address and a port, for example "
                                         "127.0.0.1:9850 or [::1]:9850"),
                          false);
        bool ok = false;
        // A failed conversion gives 0, which is within the range, so "--retries abc" would pass as
        // 0 if ok were not tested. The other whole numbers follow the same pattern.
        options.retries = parser.value(retries).toInt(&ok);
        if (!ok || options.retries < 0 || options.retries > 100)
            return refuse(QStringLiteral("--retries must be a whole number from 0 to 100"), false);
        // The unsigned conversion refuses "-1", and the upper limit has to be tested before the
        // value is narrowed to 16 bits. 0 is valid and stands for any free port.
        const uint port = parser.value(localPort).toUInt(&ok);
        if (!ok || port > 65535)
            return refuse(QStringLiteral("--local-port must be a port number from 0 to 65535"), false);
        options.localPort = quint16(port);
        options.stationsFile = parser.value(stationsFile);
        // An absent option also yields an empty value, so isSet() is needed to tell it from
        // "--stations=" with nothing after it. Standard input, "-", is accepted for a query but
        // not here.
        if (parser.isSet(stationsFile) && (options.stationsFile.isEmpty() || options.stationsFile == u"-"))
            return refuse(QStringLiteral("--stations needs a file with --exporter"), false);
        options.webConfigFile = parser.value(webConfig);
        if (parser.isSet(webConfig) && options.webConfigFile.isEmpty())
            return refuse(QStringLiteral("--web-config needs a file"), false);
        options.maxRate = parser.value(maxRate).toInt(&ok);
        if (!ok || options.maxRate < 1 || options.maxRate > 1000000)
            return refuse(QStringLiteral("--max-rate must be a whole number from 1 to 1000000"), false);
        QString error;
        // This has to come before --info-fields, whose entries are looked up in options.names.
        // Without --names the list stays as it was and fields can be given by position.
        if (parser.isSet(names) && !parseNames(parser.value(names), options.names, error))
            return refuse(error, false);
        if (parser.isSet(infoFields)) {
            for (const QString &field : parser.value(infoFields).split(u',')) {
                // Spaces around an entry are allowed, as in "1, volts", but an empty entry such as
                // the middle of "1,,2" names no field and is refused.
                const std::optional<int> index = fieldIndex(field.trimmed(), options.names);
                // The message quotes at most 40 characters of the entry, and fills them in last so
                // that a percent sign in them is left alone.
                if (!index)
                    return refuse(QStringLiteral("--info-fields takes fields by position, from 1 to %1, or by a "
                                                 "name given by --names: not \"%2\"")
                                      .arg(kMaxFieldPosition)
                                      .arg(field.left(40)),
                                  false);
                // The same field can be given twice in different ways: with --names volts,
                // "1,volts" gives index 0 both times. It is kept once, in the order of first
                // mention.
                if (!options.infoFields.contains(*index))
                    options.infoFields.append(*index);
            }
        }
        return command;
    }
    const QList<QCommandLineOption> exporterOnly{infoFields, webConfig, maxRate};
    // Gives the message for the first misplaced exporter option, or an empty string if there is
    // none. It returns text and not a refusal because its two users differ in exit code: 2 for the
    // window, Unknown for a query.
    const auto exporterOption = [&]() -> QString {
        for (const QCommandLineOption &option : exporterOnly) {
            if (parser.isSet(option))
                return QStringLiteral("--%1 goes with --exporter").arg(option.names().constLast());
        }
        return {};
    };
    if (!parser.isSet(query) && !exporterOption().isEmpty())
        return refuse(exporterOption(), false);
    if (!parser.isSet(query)) {
        // The window takes no options, so those that a query shares with the exporter are listed
        // here as well.
        for (const QCommandLineOption &option :
             {host, timeout, retries, format, localPort, warning, critical, expect, names, stationsFile, rate}) {
            if (parser.isSet(option))
                return refuse(QStringLiteral("--%1 goes with --query").arg(option.names().constLast()), false);
        }
        if (!positional.isEmpty())
            return refuse(QStringLiteral("a station is given only with --query"), false);
        // Nothing was set, so the action is still the default of a new CommandLine.
        return command; // the window
    }

    command.action = CommandLine::Action::Query;
    QueryOptions &options = command.query;
    // The format is settled before the other query options, so that every later refusal can carry
    // it. A wrong format is itself refused as text.
    const QString formatName = parser.value(format);
    if (formatName == u"text")
        options.format = QueryFormat::Text;
    else if (formatName == u"json")
        options.format = QueryFormat::Json;
    else if (formatName == u"nagios")
        options.format = QueryFormat::Nagios;
    else
        return refuse(QStringLiteral("--format must be text, json or nagios"), true);
    // The format is captured by reference and read at each call, so it is the one chosen above.
    const auto refuseQuery = [&options](const QString &why) { return refuse(why, true, options.format); };
    if (!exporterOption().isEmpty())
        return refuseQuery(exporterOption());

    // Positional stations come first and those of --host follow, whatever their order on the
    // command line: "-H b a" gives a, b. Using values() lets --host be repeated.
    QStringList stations = positional;
    if (parser.isSet(host))
        stations.append(parser.values(host));
    options.stations = stations;
    options.stationsFile = parser.value(stationsFile);
    if (parser.isSet(stationsFile) && options.stationsFile.isEmpty())
        return refuseQuery(QStringLiteral("--stations needs a file, or - for standard input"));
    // The two sources are not merged, so a list from the command line and a file exclude each
    // other.
    if (parser.isSet(stationsFile) && !stations.isEmpty())
        return refuseQuery(QStringLiteral("give the stations either on the command line or with --stations"));
    // With no station given, this one becomes the default while options.stations stays empty. That
    // is also the case when a file supplies the stations.
    options.station = stations.value(0, QLatin1String(kDefaultStation));

    bool ok = false;
    options.timeoutSeconds = parser.value(timeout).toDouble(&ok);
    // Written as !(x > 0) and not x <= 0 so that "nan", which Qt converts successfully, is
    // refused: each comparison with it is false. Infinity is stopped by the upper limit, and
    // fractions such as 0.5 are accepted.
    if (!ok || !(options.timeoutSeconds > 0) || options.timeoutSeconds > 3600)
        return refuseQuery(QStringLiteral("--timeout must be a number of seconds more than 0 and at most 3600"));
    options.retries = parser.value(retries).toInt(&ok);
    if (!ok || options.retries < 0 || options.retries > 100)
        return refuseQuery(QStringLiteral("--retries must be a whole number from 0 to 100"));
    const uint port = parser.value(localPort).toUInt(&ok);
    if (!ok || port > 65535)
        return refuseQuery(QStringLiteral("--local-port must be a port number from 0 to 65535"));
    options.localPort = quint16(port);
    options.ratePerSecond = parser.value(rate).toInt(&ok);
    if (!ok || options.ratePerSecond < 1 || options.ratePerSecond > 1'000'000)
        return refuseQuery(QStringLiteral("--rate must be a whole number of requests per second from 1 to 1000000"));

    QString error;
    // The names must be in place before the checks below, which may refer to fields by them.
    if (parser.isSet(names) && !parseNames(parser.value(names), options.names, error))
        return refuseQuery(error);
    // The pairs hold references to the options above, not copies. Their order fixes that of the
    // checks: all warnings, then criticals, then expectations, each group in the order typed. "-c
    // 1=5 -w 1=3" therefore stores the warning first.
    const std::pair<const QCommandLineOption &, FieldCheck::Kind> kinds[] = {{warning, FieldCheck::Kind::Warning},
                                                                             {critical, FieldCheck::Kind::Critical},
                                                                             {expect, FieldCheck::Kind::Expect}};
    for (const auto &[option, kind] : kinds) {
        for (const QString &value : parser.values(option)) {
            // With --names temp,volts, "-w volts=11:14" becomes a Warning check on field 1 with
            // the range read from "11:14". On failure error holds the reason, and the first bad
            // check ends the parse.
            const std::optional<FieldCheck> check =
                fieldCheck(kind, option.names().constLast(), value, options.names, error);
            if (!check)
                return refuseQuery(error);
            options.checks.append(*check);
        }
    }
    return command;
}

CommandLine parseCommandLine(int argc, char *argv[])
{
    // The program's name, argv[0], is kept, since the overload above expects it in front.
    // Arguments arrive in the system's local encoding and are decoded from it, so station names
    // and texts beyond ASCII keep their characters.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return parseCommandLine(arguments);
}
