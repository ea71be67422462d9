// The command line read in-process: what each mode gets, the defaults, and
// every refusal with its exit status and the answer a monitoring engine
// still gets in its format. tst_query runs a few of these as processes, as
// proof that none needs a display.

#include "commandline.h"
#include "queryoutput.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Feeds argument lists to parseCommandLine through the helper parse() and checks the value that
// comes back: its action, the options of the chosen mode, and for help or a refusal its text. No
// mode is started and the process does not exit, so a refusal is just another value, with an exit
// code in it. The slots modes and refusals run once per row of their _data twins, while the others
// spell their arguments out. The refusals slot goes on from the parser to the result formatter,
// because a refused query has to give output in the format asked for.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void modes_data();
    void modes();
    void queryOptions();
    void exporterOptions();
    void defaultsAreTheStructs();
    void refusals_data();
    void refusals();
};

namespace {

// The parser expects the program's name as the first argument, as in argv, so it is put in front
// here. The usage line checked in modes() shows the same name.
CommandLine parse(const QStringList &arguments)
{
    return parseCommandLine(QStringList{QStringLiteral("peer_a")} + arguments);
}

} // namespace

void TestCommandLine::modes_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The enum travels as an int, here and in the comparisons, so the column needs no registered
    // type and a failure prints both numbers.
    QTest::addColumn<int>("action");

    using A = CommandLine::Action;
    QTest::newRow("nothing: the window") << QStringList{} << int(A::OpenWindow);
    QTest::newRow("--help") << QStringList{"--help"} << int(A::ShowHelp);
    // Help wins over a mode that is also given, even when the mode comes first.
    QTest::newRow("-h with --query") << QStringList{"--query", "-h"} << int(A::ShowHelp);
    QTest::newRow("-V") << QStringList{"-V"} << int(A::ShowVersion);
    // A query needs no station on the command line; defaultsAreTheStructs() checks which one it
    // then gets.
    QTest::newRow("--query alone") << QStringList{"--query"} << int(A::Query);
    QTest::newRow("--exporter") << QStringList{"--exporter", "127.0.0.1:9850"} << int(A::Exporter);
}

void TestCommandLine::modes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    const CommandLine command = parse(arguments);
    QCOMPARE(int(command.action), action);
    if (command.action == CommandLine::Action::ShowHelp) {
        QVERIFY2(command.text.startsWith(u"Usage: peer_a [options]"), qPrintable(command.text));
        // The list mixes options of both modes with the positional argument, so help that left out
        // one group would fail. The missing word itself serves as the failure message.
        for (const char *listed : {"--query", "--timeout", "--retries", "--exporter", "--max-rate", "[station]"})
            QVERIFY2(command.text.contains(QLatin1String(listed)), listed);
    }
    if (command.action == CommandLine::Action::ShowVersion)
        QVERIFY2(command.text.startsWith(u"peer A "), qPrintable(command.text));
}

void TestCommandLine::queryOptions()
{
    // One line mixes short and long options, values given after a space and after an equals sign,
    // and stations given bare and by -H, so that each form is read beside the others.
    const CommandLine command = parse(
        {"--query",         "10.0.0.1",     "-H",      "station.test", "-t",          "2.5", "--retries",     "3",
         "--format=nagios", "--local-port", "0",       "--names",      "id,,battery", "-w",  "battery=11.8:", "-c",
         "3=@0:5",          "--expect",     "id=KD70", "--rate",       "50"});
    QCOMPARE(int(command.action), int(CommandLine::Action::Query));
    const QueryOptions &options = command.query;
    QCOMPARE(options.stations, (QStringList{"10.0.0.1", "station.test"}));
    // With several stations the single-station member holds the first of them.
    QCOMPARE(options.station, u"10.0.0.1");
    QVERIFY(options.isFleet());
    QCOMPARE(options.timeoutSeconds, 2.5);
    QCOMPARE(options.retries, 3);
    QCOMPARE(int(options.format), int(QueryFormat::Nagios));
    QCOMPARE(options.localPort, quint16(0));
    // The empty name between the commas keeps its place. Dropping it would move "battery" from
    // index 2 to 1, and the threshold set by name would watch the wrong field.
    QCOMPARE(options.names, (QStringList{"id", "", "battery"}));
    QCOMPARE(options.ratePerSecond, 50);
    // The options -w, -c and --expect all feed one list, told apart by kind.
    QCOMPARE(options.checks.size(), 3);
    QCOMPARE(int(options.checks[0].kind), int(FieldCheck::Kind::Warning));
    QCOMPARE(options.checks[0].field, 2); // by name
    // "11.8:" has a start and no end. The next check, "@0:5", alerts inside its bounds.
    QVERIFY(options.checks[0].range.highUnbounded);
    QCOMPARE(options.checks[1].field, 2); // by position, from 1
    QVERIFY(options.checks[1].range.alertInside);
    QCOMPARE(int(options.checks[2].kind), int(FieldCheck::Kind::Expect));
    QCOMPARE(options.checks[2].expected, u"KD70");

    const CommandLine file = parse({"--query", "--stations", "-"});
    QCOMPARE(file.query.stationsFile, u"-");
    // No station is named here; a stations file alone is enough to make the query a fleet.
    QVERIFY(file.query.isFleet());
}

void TestCommandLine::exporterOptions()
{
    // The brackets part the colons of the IPv6 address from the one before the port.
    const CommandLine command = parse({"--exporter", "[::1]:9850", "--local-port", "0", "--retries", "2", "--names",
                                       "id,status", "--info-fields", "status, 1,status", "--stations", "allowed.txt",
                                       "--web-config", "web.yml", "--max-rate", "20"});
    QCOMPARE(int(command.action), int(CommandLine::Action::Exporter));
    const ExporterOptions &options = command.exporter;
    QCOMPARE(options.address, QHostAddress(QStringLiteral("::1")));
    QCOMPARE(options.port, quint16(9850));
    QCOMPARE(options.localPort, quint16(0));
    QCOMPARE(options.retries, 2);
    // With the names "id,status", "status" is index 1 and the position "1" is index 0. The second
    // "status" adds nothing, and the space after the comma is ignored.
    QCOMPARE(options.infoFields, (QList<int>{1, 0})); // each once, in the order given
    QCOMPARE(options.stationsFile, u"allowed.txt");
    QCOMPARE(options.webConfigFile, u"web.yml");
    QCOMPARE(options.maxRate, 20);
    QVERIFY(!options.checkOnly);
    QVERIFY(parse({"--exporter", "127.0.0.1:9850", "--check-config"}).exporter.checkOnly);
    // Every mode shares the port with the users named, as given.
    const QStringList users{"nagios", "peer-a-exporter", "64102", "ops$"};
    QCOMPARE(parse({"--exporter", "127.0.0.1:9850", "--share-port-with", "nagios, peer-a-exporter,64102,ops$"})
                 .exporter.sharePortWith,
             users);
    QCOMPARE(parse({"--query", "--share-port-with", "nagios,peer-a-exporter,64102,ops$"}).query.sharePortWith, users);
    // Without a mode option the list goes to the window's options, so this option is valid there,
    // unlike --retries or --timeout.
    QCOMPARE(parse({"--share-port-with", "nagios,peer-a-exporter,64102,ops$"}).window.sharePortWith, users);
    // The plugin guidelines' names: -v verbose (counted, at most 3), -V version, --hostname.
    QCOMPARE(parse({"--query", "-v"}).query.verbosity, 1);
    // Four from -vvvv and one from --verbose make five, which is held at 3.
    QCOMPARE(parse({"--query", "-vvvv", "--verbose"}).query.verbosity, 3);
    QCOMPARE(parse({"-V"}).action, CommandLine::Action::ShowVersion);
    // The long form --hostname names the station just as the bare argument does.
    QCOMPARE(parse({"--query", "--hostname", "192.0.2.7"}).query.station, u"192.0.2.7");
}

// Expected values come from default-constructed options, not from literals. A default can then
// change in one place, and a parser that brought a different one of its own would fail here.
void TestCommandLine::defaultsAreTheStructs()
{
    const QueryOptions query = parse({"--query"}).query;
    const QueryOptions plain;
    QCOMPARE(query.station, QLatin1String(kDefaultStation));
    // The default station counts as one station, so the query is not a fleet and is answered in
    // the single form.
    QVERIFY(!query.isFleet());
    QCOMPARE(query.timeoutSeconds, plain.timeoutSeconds);
    QCOMPARE(query.retries, plain.retries);
    QCOMPARE(query.localPort, kLocalPort);
    QCOMPARE(query.ratePerSecond, plain.ratePerSecond);
    const ExporterOptions exporter = parse({"--exporter", "127.0.0.1:9850"}).exporter;
    QCOMPARE(exporter.maxRate, ExporterOptions().maxRate);
    QCOMPARE(exporter.localPort, kLocalPort);
    // The help tells the same defaults.
    const QString help = parse({"--help"}).text;
    // The number is put into the text by the same defaults that the parser is held to above, so
    // help that still tells an old value fails.
    QVERIFY(help.contains(QStringLiteral("(default %1)").arg(plain.timeoutSeconds)));
    QVERIFY(help.contains(QStringLiteral("(default %1)").arg(ExporterOptions().maxRate)));
}

// The exit code depends on the mode: 3, which is UNKNOWN to a monitoring engine, when the line
// asks for a query, and 2 otherwise. A line that asks for both modes at once gets 2. The last
// column is a fragment that the message has to contain.
void TestCommandLine::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");

    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << "frobnicate";
    QTest::newRow("station without --query") << QStringList{"127.0.0.1"} << 2 << "--query";
    QTest::newRow("query option without --query")
        << QStringList{"--timeout", "1"} << 2 << "--timeout goes with --query";
    QTest::newRow("shared option without a mode")
        << QStringList{"--retries", "1"} << 2 << "--retries goes with --query";
    // Both options are out of place here, and the message has to speak of --max-rate.
    QTest::newRow("exporter option without a mode")
        << QStringList{"--max-rate", "5", "--rate", "5"} << 2 << "--max-rate goes with --exporter";
    QTest::newRow("check-config without exporter")
        << QStringList{"--check-config"} << 2 << "--check-config goes with --exporter";
    QTest::newRow("unknown option with --query") << QStringList{"--query", "--frobnicate"} << 3 << "frobnicate";
    QTest::newRow("timeout 0") << QStringList{"--query", "--timeout", "0"} << 3 << "--timeout";
    // Just past the limit of 3600 seconds, and with a fraction, so a value cut to whole seconds
    // before the comparison would slip through.
    QTest::newRow("timeout past an hour") << QStringList{"--query", "--timeout", "3600.5"} << 3 << "--timeout";
    QTest::newRow("timeout not a number") << QStringList{"--query", "--timeout", "soon"} << 3 << "--timeout";
    QTest::newRow("retries past 100") << QStringList{"--query", "--retries", "101"} << 3 << "--retries";
    QTest::newRow("retries below 0") << QStringList{"--query", "--retries", "-1"} << 3 << "--retries";
    QTest::newRow("format xml") << QStringList{"--query", "--format", "xml"} << 3 << "--format";
    // One more than a 16-bit port can hold. Narrowed without a check it would become 0, which is a
    // valid value for this option.
    QTest::newRow("local port too large") << QStringList{"--query", "--local-port", "65536"} << 3 << "--local-port";
    QTest::newRow("a value for --query") << QStringList{"--query=1"} << 3 << "query";
    QTest::newRow("threshold without --query") << QStringList{"-w", "1=1"} << 2 << "--query";
    // The value lacks the field and its equals sign. The message uses the long name of the option
    // although the short one was given.
    QTest::newRow("threshold without a field") << QStringList{"--query", "-w", "10"} << 3 << "--warning";
    QTest::newRow("field 0") << QStringList{"--query", "-c", "0=10"} << 3 << "--critical";
    QTest::newRow("field past a datagram") << QStringList{"--query", "-c", "65537=10"} << 3 << "--critical";
    // A name means something only through --names, so the message points there.
    QTest::newRow("field not named") << QStringList{"--query", "-w", "battery=10"} << 3 << "--names";
    QTest::newRow("expect, no field") << QStringList{"--query", "--expect", "OK"} << 3 << "--expect";
    QTest::newRow("range start above end") << QStringList{"--query", "-c", "5=20:10"} << 3 << "start is above";
    QTest::newRow("range not a number") << QStringList{"--query", "-w", "5=ten"} << 3 << "not a range";
    QTest::newRow("range with exponent") << QStringList{"--query", "-w", "5=1e3"} << 3 << "not a range";
    QTest::newRow("name with a space") << QStringList{"--query", "--names", "a b"} << 3 << "--names";
    QTest::newRow("name twice") << QStringList{"--query", "--names", "a,b,a"} << 3 << "twice";
    // A number in front of the equals sign is a position, so a field named "5" could not be told
    // from the fifth field.
    QTest::newRow("name that is a number") << QStringList{"--query", "--names", "a,5"} << 3 << "--names";
    QTest::newRow("rate 0") << QStringList{"--query", "127.0.0.1", "127.0.0.2", "--rate", "0"} << 3 << "--rate";
    // Stations come from the command line or from a file, and giving both is refused instead of
    // joining them.
    QTest::newRow("stations twice") << QStringList{"--query", "127.0.0.1", "--stations", "-"} << 3 << "either";
    QTest::newRow("stations without a file") << QStringList{"--query", "--stations="} << 3 << "--stations";
    QTest::newRow("exporter without a port") << QStringList{"--exporter", "127.0.0.1"} << 2 << "ADDRESS:PORT";
    QTest::newRow("exporter on a name") << QStringList{"--exporter", "localhost:9850"} << 2 << "ADDRESS:PORT";
    // "::1:9850" is a valid IPv6 address as it stands, so without brackets there is no telling
    // where a port would begin.
    QTest::newRow("exporter, IPv6 unbracketed") << QStringList{"--exporter", "::1:9850"} << 2 << "ADDRESS:PORT";
    QTest::newRow("exporter, port too large") << QStringList{"--exporter", "127.0.0.1:65536"} << 2 << "ADDRESS:PORT";
    QTest::newRow("exporter and query") << QStringList{"--exporter", "127.0.0.1:9850", "--query"} << 2 << "give one";
    QTest::newRow("exporter with a threshold")
        << QStringList{"--exporter", "127.0.0.1:9850", "-w", "1=1"} << 2 << "--warning goes with --query, not";
    QTest::newRow("exporter with a station")
        << QStringList{"--exporter", "127.0.0.1:9850", "127.0.0.1"} << 2 << "target";
    QTest::newRow("exporter, stations from input")
        << QStringList{"--exporter", "127.0.0.1:9850", "--stations", "-"} << 2 << "--stations";
    // The limit is the same as for a query, but the exporter's exit code goes with it.
    QTest::newRow("exporter, retries past 100")
        << QStringList{"--exporter", "127.0.0.1:9850", "--retries", "101"} << 2 << "--retries";
    QTest::newRow("exporter, max rate 0")
        << QStringList{"--exporter", "127.0.0.1:9850", "--max-rate", "0"} << 2 << "--max-rate";
    QTest::newRow("exporter, web config empty")
        << QStringList{"--exporter", "127.0.0.1:9850", "--web-config="} << 2 << "--web-config";
    // The leading comma leaves the first field unnamed, "station" is found, and "gps" is not. The
    // message quotes the one that failed, not the whole list.
    QTest::newRow("exporter, an info field not named")
        << QStringList{"--exporter", "127.0.0.1:9850", "--names", ",station", "--info-fields", "station,gps"} << 2
        << "not \"gps\"";
    QTest::newRow("exporter, info field 0")
        << QStringList{"--exporter", "127.0.0.1:9850", "--info-fields", "0"} << 2 << "--info-fields";
    // The offset is worked out from a time in the reply, so a threshold on it needs to know which
    // field holds that time.
    QTest::newRow("a clock threshold without --time-field")
        << QStringList{"--query", "-w", "clock_offset=-1:1"} << 3 << "clock_offset needs --time-field";
    QTest::newRow("verbose without --query") << QStringList{"-v"} << 2 << "--verbose goes with --query";
    QTest::newRow("share port with nobody") << QStringList{"--share-port-with="} << 2 << "--share-port-with";
    QTest::newRow("share port, a user with a slash")
        << QStringList{"--query", "--share-port-with", "nagios,../x"} << 3 << "not \"../x\"";
    QTest::newRow("query with info fields")
        << QStringList{"--query", "--info-fields", "2"} << 3 << "--info-fields goes with --exporter";
}

void TestCommandLine::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const CommandLine refused = parse(arguments);
    QCOMPARE(int(refused.action), int(CommandLine::Action::Refuse));
    QCOMPARE(refused.exitCode, exitCode);
    QVERIFY2(refused.text.contains(said), qPrintable(refused.text));
    // The extra checks suit just the refused queries, those with exit code 3. The row with a bad
    // --format is left out, since the format is itself what was refused there.
    if (exitCode != 3 || said == u"--format")
        return;

    // A monitoring engine or a pipeline that asked for its format gets the
    // refusal in it, also when the command line did not parse.
    QueryResult result;
    // The refusal's text becomes the reason of a result that is otherwise untouched, and such a
    // result is printed as UNKNOWN.
    result.reason = parse(arguments + QStringList{"--format", "nagios"}).text;
    // The format comes after the faulty arguments, so the parser has to find it even when it has
    // already met an error, such as an unknown option.
    const CommandLine nagios = parse(arguments + QStringList{"--format", "nagios"});
    QCOMPARE(int(nagios.query.format), int(QueryFormat::Nagios));
    const QByteArray line = formatQueryResult(nagios.query, result).standardOutput;
    // Both halves matter: the prefix gives the engine its state, and the fragment shows that the
    // reason got through the formatter.
    QVERIFY2(line.startsWith("SOH UNKNOWN - ") && line.contains(said.toUtf8()), line.constData());
    const CommandLine json = parse(arguments + QStringList{"--format=json"});
    QCOMPARE(int(json.query.format), int(QueryFormat::Json));
    result.reason = json.text;
    // Output that is not JSON gives an empty object here, and the comparison of the status then
    // fails, so no separate check of the parse is needed.
    const QJsonObject object = QJsonDocument::fromJson(formatQueryResult(json.query, result).standardOutput).object();
    QCOMPARE(object.value(u"status").toString(), u"unknown");
    QVERIFY2(object.value(u"reason").toString().contains(said), qPrintable(object.value(u"reason").toString()));
}

QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
