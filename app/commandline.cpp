/*
 * Turns the argument list into a CommandLine that says which action to take and with what
 * settings. One table describes the options; Arguments feeds it to QCommandLineParser and answers
 * questions about the result. parseCommandLine handles a failed parse first, then help, version,
 * exporter, query and window in that order. Each mode function refuses options that belong to
 * another mode before it fills its settings through the read functions, which return an error text
 * that is empty on success. An error text ends in refuse(), whose exit code depends on whether a
 * query was asked for.
 */
#include "commandline.h"

#include "optionvalues.h"
#include "queryresult.h"

#include <QCommandLineParser>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// Used by both the help text and readRetries(), so the range shown is the range enforced; kMaxRate
// does the same for the two rate options.
constexpr int kMaxRetries = 100;
constexpr int kMaxRate = 1'000'000;

// Every option, in the order the help lists them.
enum class Option {
    // The numbers are indexes: option() looks up m_options by them, and firstGiven() turns an
    // index back into an Option. A new entry must take the same place here and in optionRows(), or
    // later lookups answer for a neighbouring option.
    Help,
    Version,
    Verbose,
    Query,
    Host,
    Timeout,
    Retries,
    Format,
    LocalPort,
    Warning,
    Critical,
    Expect,
    Names,
    Stations,
    Rate,
    Exporter,
    InfoFields,
    WebConfig,
    MaxRate,
    CheckConfig,
    SharePortWith,
    TimeField
};

// The modes an option goes with.
enum Mode { Any = 0, QueryMode = 1, ExporterMode = 2 };

// One row of the table, from which Arguments makes both the parser's option and the entry that
// says where the option may be used.
struct OptionRow
{
    Option id;
    // longName() takes the last entry for error texts, so a stray -H is reported as --hostname.
    QStringList names; // the long name last
    QString description;
    QString valueName; // empty for a switch
    // A mask of Mode bits: QueryMode | ExporterMode is 3 and suits both. Any is 0, which no bit
    // test can find, so callers compare with it directly.
    int modes = Any;
};

// The option table. Defaults in the help are those of the options' own structs.
// NOLINTNEXTLINE(readability-function-size): a table, a row an option
std::vector<OptionRow> optionRows()
{
    // Default-constructed only to quote their values in the help, so a changed default shows up
    // there without an edit here.
    const QueryOptions query;
    const ExporterOptions exporter;
    return {
        {Option::Help, {"h", "help"}, "Show this help and exit.", {}, Any},
        {Option::Version, {"V", "version"}, "Show the version and exit.", {}, Any},
        {Option::Verbose,
         {"v", "verbose"},
         "With --query: say more, in the long output (Nagios) or on standard error: -v the port and each "
         "request, -vv each reply and when it came, -vvv what else the endpoint saw.",
         {},
         QueryMode},
        {Option::Query,
         {"query"},
         QStringLiteral("Ask STATION (default %1) once, without a window.").arg(QLatin1String(kDefaultStation)),
         {},
         Any},
        {Option::Host,
         {"H", "host", "hostname"},
         "With --query: the station, as the station argument.",
         "station",
         QueryMode},
        {Option::Timeout,
         {"t", "timeout"},
         QStringLiteral("With --query: seconds the whole query may take, shared by its requests, more than 0 and at "
                        "most %1 (default %2).")
             .arg(kMaxQuerySeconds)
             .arg(query.timeoutSeconds),
         "seconds",
         QueryMode},
        {Option::Retries,
         {"retries"},
         QStringLiteral("With --query: further requests after a timeout, 0 to %1 (default %2).")
             .arg(kMaxRetries)
             .arg(query.retries),
         "n",
         QueryMode | ExporterMode},
        {Option::Format,
         {"format"},
         "With --query: text (each field on a line), json or nagios (default text).",
         "format",
         QueryMode},
        {Option::LocalPort,
         {"local-port"},
         QStringLiteral("With --query: the UDP port to send from and listen on (default %1; 0 for any free port).")
             .arg(query.localPort),
         "port",
         QueryMode | ExporterMode},
        {Option::Warning,
         {"w", "warning"},
         "With --query: WARNING when FIELD's leading number is outside RANGE (\"12.77V\" is 12.77). Repeatable.",
         "FIELD=RANGE",
         QueryMode},
        {Option::Critical,
         {"c", "critical"},
         "With --query: CRITICAL when FIELD's leading number is outside RANGE. Repeatable.",
         "FIELD=RANGE",
         QueryMode},
        {Option::Expect,
         {"expect"},
         "With --query: CRITICAL when FIELD's text is not TEXT. Repeatable.",
         "FIELD=TEXT",
         QueryMode},
        {Option::Names,
         {"names"},
         "With --query: names for the reply's fields in order, separated by commas (an empty one leaves a field "
         "unnamed).",
         "name1,name2,...",
         QueryMode | ExporterMode},
        {Option::Stations,
         {"stations"},
         "With --query: ask every station that FILE lists (\"-\" for standard input), one a line, a name to show "
         "after it; '#' starts a comment.",
         "FILE",
         QueryMode | ExporterMode},
        {Option::Rate,
         {"rate"},
         QStringLiteral("With several stations: requests sent per second, 1 to %1 (default %2).")
             .arg(kMaxRate)
             .arg(query.ratePerSecond),
         "n",
         QueryMode},
        {Option::Exporter,
         {"exporter"},
         "Serve SOH probes to Prometheus over HTTP at ADDRESS:PORT (GET /probe?target=STATION, GET /metrics), "
         "without a window. Takes --local-port, --retries, --names and --stations (the only stations it may probe).",
         "ADDRESS:PORT",
         Any},
        {Option::InfoFields,
         {"info-fields"},
         "With --exporter: the fields whose text each probe gives as soh_field_info, by position from 1 or by a "
         "name of --names, separated by commas. Name only fields whose text takes few values (a status, not a "
         "time): each text is a series.",
         "field1,field2,...",
         ExporterMode},
        {Option::WebConfig,
         {"web-config"},
         "With --exporter: TLS and the users who may ask, from FILE in the format Prometheus exporters share "
         "(tls_server_config, basic_auth_users with bcrypt hashes).",
         "FILE",
         ExporterMode},
        {Option::MaxRate,
         {"max-rate"},
         QStringLiteral("With --exporter: requests sent per second at most, for all probes together, 1 to %1 "
                        "(default %2).")
             .arg(kMaxRate)
             .arg(exporter.maxRate),
         "n",
         ExporterMode},
        {Option::CheckConfig,
         {"check-config"},
         "With --exporter: read every file it names (stations, web configuration, certificate and key) and the "
         "address it would listen on, say what is wrong or that all holds, and exit 1 or 0 without starting.",
         {},
         ExporterMode},
        {Option::SharePortWith,
         {"share-port-with"},
         "Other users whose peer A may send and hear through this one's UDP port while it holds it, and through "
         "whose peer A this one may, while that one holds it: names or numbers, separated by commas. Both must "
         "name each other. Without it only the same user's peer A processes share the port.",
         "users",
         Any},
        {Option::TimeField,
         {"time-field"},
         "With --query or --exporter: the field that holds the station's time (ISO 8601, with its zone), by "
         "position or a name of --names: the station's clock offset from this machine's is given (JSON, "
         "performance data, soh_station_clock_offset_seconds).",
         "field",
         QueryMode | ExporterMode},
    };
}

// The parsed command line, read through the option table.
class Arguments
{
public:
    // Needs no application object, which lets the command line be read before one exists.
    Arguments()
    {
        // Each row adds one entry to m_options and one to m_modes, so an index means the same
        // option in both.
        for (const OptionRow &row : optionRows()) {
            // An empty valueName selects the constructor without a value name, which makes the
            // option a switch; with a value name the parser demands a value.
            m_options.push_back(row.valueName.isEmpty()
                                    ? QCommandLineOption(row.names, row.description)
                                    : QCommandLineOption(row.names, row.description, row.valueName));
            m_modes.push_back(row.modes);
        }
        m_parser.setApplicationDescription(
            QStringLiteral("peer A asks a field station for its state-of-health (SOH) report over UDP.\n"
                           "Without options it opens its window. With --query it asks once, without a\n"
                           "window, prints the reply's fields and exits as monitoring plugins do: 0 OK\n"
                           "(a reply came, within its thresholds), 1 WARNING, 2 CRITICAL (no reply in\n"
                           "time, or past a critical threshold), 3 UNKNOWN (the query could not be made).\n"
                           "FIELD is a field's position in the reply, from 1, or a name given by --names.\n"
                           "RANGE is in the Monitoring Plugins' format: 10 (0 to 10), 10: (10 or more),\n"
                           "~:10 (10 or less), 10:20, and @10:20 to alert inside."));
        m_parser.addOptions(m_options);
        m_parser.addPositionalArgument(QStringLiteral("station"),
                                       QStringLiteral("With --query: the station's IPv4 or IPv6 address, or its name."),
                                       QStringLiteral("[station]"));
    }

    // QCommandLineParser::parse() only reports failure through its result, where process() would
    // print the error and end the program itself. The caller needs the failure back to choose the
    // exit code and the output format.
    bool parse(const QStringList &arguments) { return m_parser.parse(arguments); }
    QString errorText() const { return m_parser.errorText(); }
    QString helpText() const { return m_parser.helpText(); }
    QStringList positional() const { return m_parser.positionalArguments(); }

    bool isSet(Option id) const { return m_parser.isSet(option(id)); }
    // How often a switch was given: -vvv counts three.
    int count(Option id) const
    {
        // optionNames() repeats a name for each time it was given, in the spelling used, so each
        // is compared with all names of the option: "-vv --verbose" yields v, v and verbose, and
        // counts three.
        int found = 0;
        for (const QString &name : m_parser.optionNames())
            found += option(id).names().contains(name) ? 1 : 0;
        return found;
    }
    // When an option is repeated the last value wins: "--retries 1 --retries 5" reads 5. Options
    // that may be repeated go through values(), which keeps them all in order.
    QString value(Option id) const { return m_parser.value(option(id)); }
    QStringList values(Option id) const { return m_parser.values(option(id)); }
    QString longName(Option id) const { return option(id).names().constLast(); }

    // The first option given whose modes (a Mode mask, Any for none) pick
    // says, or nothing.
    template <typename Pick>
    std::optional<Option> firstGiven(Pick pick) const
    {
        // Goes by table order, not by the order typed, so of two misplaced options the one earlier
        // in the table is named. pick also sees the entries marked Any and must rule them out
        // itself.
        for (qsizetype i = 0; i < m_options.size(); ++i) {
            if (pick(m_modes[size_t(i)]) && m_parser.isSet(m_options[i]))
                return Option(i);
        }
        return std::nullopt;
    }

private:
    // Relies on the enumerator's number being the row's index.
    const QCommandLineOption &option(Option id) const { return m_options[qsizetype(id)]; }

    QCommandLineParser m_parser;
    QList<QCommandLineOption> m_options; // in the order of Option
    // Parallel to m_options: the same index gives that option's mode mask.
    std::vector<int> m_modes;
};

// The parsers that more than one mode uses: each reads its option into out
// when it was given (out keeps its default otherwise), and returns why it
// cannot be, or nothing.

QString readRetries(const Arguments &args, int &out)
{
    if (!args.isSet(Option::Retries))
        return {};
    const std::optional<int> retries = wholeNumber(args.value(Option::Retries), 0, kMaxRetries);
    if (!retries)
        return QStringLiteral("--retries must be a whole number from 0 to %1").arg(kMaxRetries);
    // Written only after the check, so a refused value leaves out as it was.
    out = *retries;
    return {};
}

QString readLocalPort(const Arguments &args, quint16 &out)
{
    if (!args.isSet(Option::LocalPort))
        return {};
    // Port 0 is accepted here, as it stands for any free port.
    const std::optional<quint16> port = portNumber(args.value(Option::LocalPort));
    if (!port)
        return QStringLiteral("--local-port must be a port number from 0 to 65535");
    out = *port;
    return {};
}

// Serves both --rate and --max-rate, which share limits; id selects the value to read and the name
// in the message.
QString readRate(const Arguments &args, Option id, int &out)
{
    if (!args.isSet(id))
        return {};
    const std::optional<int> rate = wholeNumber(args.value(id), 1, kMaxRate);
    if (!rate)
        return QStringLiteral("--%1 must be a whole number of requests per second from 1 to %2")
            .arg(args.longName(id))
            .arg(kMaxRate);
    out = *rate;
    return {};
}

QString readNames(const Arguments &args, QStringList &out)
{
    if (!args.isSet(Option::Names))
        return {};
    // fieldNames() sets error only when it returns nothing, so returning error at the end serves
    // success and failure alike.
    QString error;
    const std::optional<QStringList> names = fieldNames(args.value(Option::Names), error);
    if (names)
        out = *names;
    return error;
}

// Needs the finished list of names, so it must run after readNames(). The result counts from 0:
// "--time-field 3" stores 2.
QString readTimeField(const Arguments &args, const QStringList &names, int &out)
{
    if (!args.isSet(Option::TimeField))
        return {};
    const std::optional<int> index = fieldIndex(args.value(Option::TimeField).trimmed(), names);
    if (!index)
        return QStringLiteral("--time-field takes a field by position, from 1 to %1, or by a name given by --names")
            .arg(kMaxFieldPosition);
    out = *index;
    return {};
}

// Reads one value, the last given, so several users have to be listed in a single
// --share-port-with.
QString readSharePortWith(const Arguments &args, QStringList &out)
{
    if (!args.isSet(Option::SharePortWith))
        return {};
    QString error;
    const std::optional<QStringList> users = userNames(args.value(Option::SharePortWith), error);
    if (users)
        out.append(*users);
    return error;
}

// The first error of those given, or nothing.
QString firstError(std::initializer_list<QString> errors)
{
    // The readers in the caller's braces have all run by now, from left to right, whichever of
    // them failed. Their order there decides which message is shown: with both --retries and
    // --local-port wrong, the one about --retries.
    for (const QString &error : errors) {
        if (!error.isEmpty())
            return error;
    }
    return {};
}

// Fills options step by step and may leave them half filled on an error; exporterCommand() then
// returns a refusal built afresh instead of the command that holds them.
QString readExporterOptions(const Arguments &args, ExporterOptions &options)
{
    if (!parseListenAddress(args.value(Option::Exporter), options.address, options.port))
        return QStringLiteral("--exporter takes ADDRESS:PORT, an IP address and a port, for example 127.0.0.1:9850 "
                              "or [::1]:9850");
    QString error = firstError({readRetries(args, options.retries), readLocalPort(args, options.localPort)});
    if (!error.isEmpty())
        return error;
    // value() gives an empty string when the option is absent, so an empty stationsFile means that
    // no file was named.
    options.stationsFile = args.value(Option::Stations);
    // An empty value would look the same as no --stations at all, and "-" means standard input,
    // which only --query takes, so both are refused.
    if (args.isSet(Option::Stations) && (options.stationsFile.isEmpty() || options.stationsFile == u"-"))
        return QStringLiteral("--stations needs a file with --exporter");
    options.webConfigFile = args.value(Option::WebConfig);
    if (args.isSet(Option::WebConfig) && options.webConfigFile.isEmpty())
        return QStringLiteral("--web-config needs a file");
    // Only recorded here: the remaining options are still read, so a check refuses the same
    // command line mistakes as a real start.
    options.checkOnly = args.isSet(Option::CheckConfig);
    error = firstError({readRate(args, Option::MaxRate, options.maxRate), readNames(args, options.names),
                        readSharePortWith(args, options.sharePortWith)});
    // Left out of the list above because it looks names up in options.names, which must have been
    // read and accepted first.
    if (error.isEmpty())
        error = readTimeField(args, options.names, options.timeField);
    // Leaves for two reasons at once: with an error to report, or with error empty because there
    // are no info fields to read.
    if (!error.isEmpty() || !args.isSet(Option::InfoFields))
        return error;
    // split() keeps empty parts and fieldIndex() refuses them, so "1,,3" or an empty value is an
    // error rather than being skipped over.
    for (const QString &field : args.value(Option::InfoFields).split(u',')) {
        const std::optional<int> index = fieldIndex(field.trimmed(), options.names);
        if (!index)
            return QStringLiteral("--info-fields takes fields by position, from 1 to %1, or by a name given by "
                                  "--names: not \"%2\"")
                .arg(kMaxFieldPosition)
                .arg(field.left(40));
        // A field can be given by position and by name. With --names a,b the value "2,b,1" gives
        // the indexes 1, 1 and 0, and is stored as 1, 0: each once, in order of first mention.
        if (!options.infoFields.contains(*index))
            options.infoFields.append(*index);
    }
    return {};
}

// Gathers the stations, the limits and then the checks. The checks come last because they depend
// on the names and on the time field.
QString readQueryOptions(const Arguments &args, QueryOptions &options)
{
    // Positional stations come before those of --host, wherever they stood: "--query --host b a"
    // gives a, b, and a becomes options.station.
    QStringList stations = args.positional();
    stations.append(args.values(Option::Host));
    options.stations = stations;
    options.stationsFile = args.value(Option::Stations);
    // "-" passes here, unlike with --exporter, as a query can read its list from standard input.
    if (args.isSet(Option::Stations) && options.stationsFile.isEmpty())
        return QStringLiteral("--stations needs a file, or - for standard input");
    if (args.isSet(Option::Stations) && !stations.isEmpty())
        return QStringLiteral("give the stations either on the command line or with --stations");
    // The default goes into station alone; options.stations stays empty when no station was named.
    options.station = stations.value(0, QLatin1String(kDefaultStation));
    // Three is the highest level described in the help, so -vvvvv counts as 3.
    options.verbosity = qMin(3, args.count(Option::Verbose));
    if (args.isSet(Option::Timeout)) {
        bool ok = false;
        options.timeoutSeconds = args.value(Option::Timeout).toDouble(&ok);
        // Written as !(x > 0) rather than x <= 0 because each comparison with NaN is false: "nan"
        // converts without error, and only this form refuses it. Infinity fails the upper bound.
        if (!ok || !(options.timeoutSeconds > 0) || options.timeoutSeconds > kMaxQuerySeconds)
            return QStringLiteral("--timeout must be a number of seconds more than 0 and at most %1")
                .arg(kMaxQuerySeconds);
    }
    QString error = firstError({readRetries(args, options.retries), readLocalPort(args, options.localPort),
                                readRate(args, Option::Rate, options.ratePerSecond), readNames(args, options.names),
                                readSharePortWith(args, options.sharePortWith)});
    // Runs only once --names has been accepted, as its value may be one of those names.
    if (error.isEmpty())
        error = readTimeField(args, options.names, options.timeField);
    if (!error.isEmpty())
        return error;
    // Fixes the order of options.checks: all warnings, then all criticals, then all expectations,
    // each group in the order typed.
    const std::pair<Option, FieldCheck::Kind> kinds[] = {{Option::Warning, FieldCheck::Kind::Warning},
                                                         {Option::Critical, FieldCheck::Kind::Critical},
                                                         {Option::Expect, FieldCheck::Kind::Expect}};
    for (const auto &[id, kind] : kinds) {
        for (const QString &value : args.values(id)) {
            // error is empty up to here, and fieldCheck() fills it whenever it returns nothing, so
            // the return below always carries a message.
            const std::optional<FieldCheck> check = fieldCheck(kind, args.longName(id), value, options.names, error);
            if (!check)
                return error;
            // The clock offset is worked out from the station's time, so a threshold on it has no
            // meaning without that field. A negative timeField means that none was given; it has
            // to be read before this loop.
            if (check->field == kClockOffsetField && options.timeField < 0)
                return QStringLiteral("--%1 clock_offset needs --time-field, the field that holds the station's time")
                    .arg(args.longName(id));
            options.checks.append(*check);
        }
    }
    return {};
}

// --format's value, also read from a command line that failed to parse, so
// that a monitoring system or a pipeline that asked for a format gets it even then.
QueryFormat formatAskedIn(const QStringList &arguments)
{
    // Searches from the end so that the last --format wins, as it does in value() after a
    // successful parse.
    for (qsizetype i = arguments.size() - 1; i >= 0; --i) {
        const QString &argument = arguments[i];
        // "--format=" is 9 characters long, so "--format=json" leaves "json". An unknown name
        // falls back to text, since the refusal needs some format to be written in.
        if (argument.startsWith(u"--format="))
            return formatNamed(argument.mid(9)).value_or(QueryFormat::Text);
        // A --format at the very end has no value; the search then goes on to an earlier one.
        if (argument == u"--format" && i + 1 < arguments.size())
            return formatNamed(arguments[i + 1]).value_or(QueryFormat::Text);
    }
    return QueryFormat::Text;
}

// A refused query exits UNKNOWN because monitoring systems would read the usual 2 as CRITICAL, a
// statement about the station. The format is kept because runWithoutWindow() uses it to write the
// refusal.
CommandLine refuse(const QString &why, bool query, QueryFormat format = QueryFormat::Text)
{
    CommandLine command;
    command.action = CommandLine::Action::Refuse;
    command.text = why;
    command.exitCode = query ? int(QueryStatus::Unknown) : kBadCommandLine;
    command.query.format = format;
    return command;
}

CommandLine exporterCommand(const Arguments &args)
{
    // --query is marked Any in the table, so the mode test below cannot catch it and it needs a
    // test of its own.
    if (args.isSet(Option::Query))
        return refuse(QStringLiteral("--exporter and --query are two ways to run peer A: give one"), false);
    // Finds options without the exporter bit: --timeout has mask 1, and 1 & 2 is 0, so it is
    // stray; --retries has 3, and 3 & 2 is 2, so it passes. Any must be excluded first, as 0 & 2
    // is 0 too.
    if (const std::optional<Option> stray =
            args.firstGiven([](int modes) { return modes != Any && (modes & ExporterMode) == 0; }))
        return refuse(QStringLiteral("--%1 goes with --query, not --exporter").arg(args.longName(*stray)), false);
    // Positional arguments are not options, so firstGiven() does not see them.
    if (!args.positional().isEmpty())
        return refuse(QStringLiteral("the exporter takes its stations from each probe's target"), false);
    CommandLine command;
    command.action = CommandLine::Action::Exporter;
    const QString error = readExporterOptions(args, command.exporter);
    return error.isEmpty() ? command : refuse(error, false);
}

CommandLine windowCommand(const Arguments &args)
{
    // Two passes, so that the message names a mode that fits: options for the exporter alone are
    // found first. What the second pass finds works with --query, including those that suit both
    // modes, such as --retries.
    if (const std::optional<Option> stray = args.firstGiven([](int modes) { return modes == ExporterMode; }))
        return refuse(QStringLiteral("--%1 goes with --exporter").arg(args.longName(*stray)), false);
    if (const std::optional<Option> stray = args.firstGiven([](int modes) { return modes != Any; }))
        return refuse(QStringLiteral("--%1 goes with --query").arg(args.longName(*stray)), false);
    if (!args.positional().isEmpty())
        return refuse(QStringLiteral("a station is given only with --query"), false);
    // The action keeps its default, OpenWindow; of the options, only --share-port-with has a value
    // to read for the window.
    CommandLine command;
    const QString error = readSharePortWith(args, command.window.sharePortWith);
    return error.isEmpty() ? command : refuse(error, false);
}

CommandLine queryCommand(const Arguments &args)
{
    CommandLine command;
    command.action = CommandLine::Action::Query;
    QueryOptions &options = command.query;
    // Read before anything else so that the refusals further down are written in the format asked
    // for. A bad format is itself refused as text.
    if (args.isSet(Option::Format)) {
        const std::optional<QueryFormat> format = formatNamed(args.value(Option::Format));
        if (!format)
            return refuse(QStringLiteral("--format must be text, json or nagios"), true);
        options.format = *format;
    }
    // The mirror of the exporter's test: --max-rate has mask 2, and 2 & 1 is 0, so it is stray
    // here.
    if (const std::optional<Option> stray =
            args.firstGiven([](int modes) { return modes != Any && (modes & QueryMode) == 0; }))
        return refuse(QStringLiteral("--%1 goes with --exporter").arg(args.longName(*stray)), true, options.format);
    const QString error = readQueryOptions(args, options);
    return error.isEmpty() ? command : refuse(error, true, options.format);
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    Arguments args;
    // Looks at the raw arguments because the answer is needed when parsing fails. "--query=..."
    // counts as well: the parser rejects a value on a switch, but the caller still meant a query
    // and should get its exit code.
    const bool wantsQuery = std::any_of(arguments.begin(), arguments.end(), [](const QString &argument) {
        return argument == u"--query" || argument.startsWith(u"--query=");
    });
    if (!args.parse(arguments))
        return refuse(args.errorText(), wantsQuery, formatAskedIn(arguments));

    CommandLine command;
    // Help, and then version, come before the mode checks, so they are answered even next to
    // options that would otherwise be refused together.
    if (args.isSet(Option::Help)) {
        command.action = CommandLine::Action::ShowHelp;
        // With no application object, Qt cannot know the program's name.
        command.text = args.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("peer_a"));
        return command;
    }
    if (args.isSet(Option::Version)) {
        command.action = CommandLine::Action::ShowVersion;
        // The Qt that is linked in (it may have been relinked), and what
        // lets us ship it.
        command.text = QStringLiteral("peer A %1\nQt %2, used under the GNU LGPL version 3 (LGPL-3.0-only): "
                                      "see THIRD-PARTY-NOTICES.txt")
                           .arg(QStringLiteral(PEERA_VERSION), QString::fromLatin1(qVersion()));
        return command;
    }
    // Tested before --query so that exporterCommand() sees the two given together and can refuse
    // them.
    if (args.isSet(Option::Exporter))
        return exporterCommand(args);
    return args.isSet(Option::Query) ? queryCommand(args) : windowCommand(args);
}

CommandLine parseCommandLine(int argc, char *argv[])
{
    QStringList arguments;
    // The program's name is passed on too, because QCommandLineParser::parse() skips the first
    // entry; without it the first real argument would be lost.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return parseCommandLine(arguments);
}
