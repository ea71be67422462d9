/*
 * Runs the peer_a executable as a child process and judges it by its exit code, standard output
 * and standard error, as a shell or a monitoring engine would. A typical test binds a station
 * socket or starts the simulator, starts the program, answers the port the request came from and
 * collects a Run through finish(). The station has to be ready before the program starts, or the
 * first request finds nobody. Handlers and the fake name server live on the test's own thread, so
 * they answer only while its event loop turns, as it does in finish().
 */
#include "fakenameserver.h"
#include "wine.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScopedPointer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QUdpSocket>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

// The real program run as a process, with no display: the command line and
// the headless query against sockets of the test and the station simulator,
// all on loopback. Each test's station listens on port 50000 of its own
// loopback address, so the tests never meet the built-in ports of others.
class TestQuery : public QObject
{
    Q_OBJECT
private slots:
    void helpAndVersionNeedNoDisplay();
    void windowWithoutDisplaySaysWhy();
    void qtDiagnosticsStayOffTheConsole();
    void badCommandLines_data();
    void badCommandLines();
    void replyInEachFormat_data();
    void replyInEachFormat();
    void otherSendersAndNonRepliesAreIgnored();
    void silentStationTimesOutAfterEveryRetry_data();
    void silentStationTimesOutAfterEveryRetry();
    void unusableStation();
    void requestThatCannotGoOutEndsWithItsReason_data();
    void requestThatCannotGoOutEndsWithItsReason();
    void stationTextStaysInTheStatusLine_data();
    void stationTextStaysInTheStatusLine();
    void outputThatCannotBeWrittenFails_data();
    void outputThatCannotBeWrittenFails();
    void portRefusedForAnotherReasonSaysSo();
    void portHeldSaysWhatToDo();
    void portFreedWithinTheTimeIsTaken();
    void judgedReply_data();
    void judgedReply();
    void judgedReplyInJsonAndText();
    void verboseSaysWhatItDid();
    void fleetInEachFormat_data();
    void fleetInEachFormat();
    void fleetNameServerSilenceIsUnknown();
    void fleetFromAStationsFile_data();
    void fleetFromAStationsFile();
    void aStationListedTwiceIsAskedOnce();
    void stationSimulatorAnswers();
    void stationClockOffset();
    void stationByName();

private:
    struct Run
    {
        // Stays -1 after a crash, a kill or a station that could not be bound, and so matches none
        // of the codes 0 to 3 that the tests expect.
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // Starts peer_a with no display at all.
    static void start(QProcess &process, const QStringList &arguments);
    static Run finish(QProcess &process);
    static Run run(const QStringList &arguments);
    // A station socket on port 50000 of 127.0.0.<n>.
    static bool bindStation(QUdpSocket &station, int n);
    // peer_a --query 127.0.0.<n> with the arguments, from any free port,
    // answered by a station socket there with the reply.
    static Run askStation(int n, const QByteArray &reply, const QStringList &arguments);
    // A column "format" with a row for each output format.
    static void addFormatRows();

    // Where tests/isolated.sh wires one, the resolver's name server.
    QScopedPointer<FakeNameServer> m_nameServer{FakeNameServer::isWired() ? new FakeNameServer : nullptr};
};

// Returns without waiting for the program to do anything, so whatever has to answer it must be
// bound before the call. Apart from the three variables taken out, the program inherits the
// environment of the test.
void TestQuery::start(QProcess &process, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: set to "offscreen", say, it would let a window open with no
    // display, and the tests that rely on there being none would prove nothing.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PEER_A), arguments);
}

// Waits up to 20 s for the program to end, kills it if it has not, and then gathers both streams.
// The exit code is taken over only after a normal end, so a crash cannot pass for a result.
TestQuery::Run TestQuery::finish(QProcess &process)
{
    Run result;
    // The event loop turns meanwhile: the test's name server answers the program.
    const bool ended = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000);
    if (!ended) {
        process.kill();
        // Waits for the killed process to be gone, so that what it had written can be read below
        // and its ports are free for the next test.
        process.waitForFinished();
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (ended && process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    } else {
        // No exit code to compare: what the program said tells why (a
        // sanitizer's report, say).
        qWarning().noquote() << "peer_a" << process.arguments().join(u' ')
                             << (ended ? "crashed" : "ran 20 s and was killed") << "after saying:\n"
                             << QString::fromLocal8Bit(result.err);
    }
    return result;
}

// For command lines that need no answer from this function's caller: a refusal, a silent station,
// or a peer that works from the event loop or in a process of its own.
TestQuery::Run TestQuery::run(const QStringList &arguments)
{
    QProcess process;
    start(process, arguments);
    return finish(process);
}

bool TestQuery::bindStation(QUdpSocket &station, int n)
{
    // Bound to the one address, the socket gets what is sent there and nothing meant for its
    // neighbours, so stations with different numbers can hold port 50000 side by side. With n = 61
    // it is 127.0.0.61.
    return station.bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(n)), 50000);
}

TestQuery::Run TestQuery::askStation(int n, const QByteArray &reply, const QStringList &arguments)
{
    QUdpSocket station;
    // QVERIFY cannot be used in a function that returns a value, so a failed bind comes back as an
    // empty Run, whose exit code of -1 fails the caller's comparison.
    if (!bindStation(station, n))
        return Run{};
    QProcess query;
    // The time limit of 10 s leaves a slow machine room to answer; the caller's arguments follow
    // the fixed ones.
    start(query,
          QStringList{"--query", QStringLiteral("127.0.0.%1").arg(n), "--local-port", "0", "-t", "10"} + arguments);
    // If no request comes, the function goes on to finish() all the same, and the caller sees the
    // program's own code and message.
    if (station.waitForReadyRead(10000)) {
        const QNetworkDatagram request = station.receiveDatagram();
        // The answer goes to the port the request came from, since with --local-port 0 the system
        // picks one that the test cannot know beforehand.
        station.writeDatagram(reply, request.senderAddress(), quint16(request.senderPort()));
    }
    return finish(query);
}

void TestQuery::addFormatRows()
{
    // QTest adds columns and rows to the table of the data function that is running, so this can
    // be called from a _data() function and nowhere else.
    QTest::addColumn<QString>("format");
    QTest::newRow("text") << "text";
    QTest::newRow("json") << "json";
    QTest::newRow("nagios") << "nagios";
}

void TestQuery::helpAndVersionNeedNoDisplay()
{
    // -v is --verbose now, as the plugin guidelines have it.
    for (const char *option : {"--version", "-V"}) {
        const Run version = run({QString::fromLatin1(option)});
        QCOMPARE(version.exitCode, 0);
        // The pattern is built from qVersion() of the Qt this test runs with, so program and test
        // must use the same one. The version is escaped so that its dots match dots alone, and the
        // anchors at both ends allow no further line.
        QVERIFY2(QRegularExpression(QStringLiteral("^peer A \\d+\\.\\d+(\\.\\d+)?\\nQt %1, used under the GNU LGPL "
                                                   "version 3 \\(LGPL-3.0-only\\): see THIRD-PARTY-NOTICES.txt\\n$")
                                        .arg(QRegularExpression::escape(QString::fromLatin1(qVersion()))))
                     .match(QString::fromUtf8(version.out))
                     .hasMatch(),
                 version.out.constData());
    }
    for (const char *option : {"--help", "-h"}) {
        const Run help = run({QString::fromLatin1(option)});
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.startsWith("Usage: peer_a [options]"), help.out.constData());
        // Looks for the names alone, so the help text can be reworded freely as long as these
        // options stay listed.
        for (const char *listed : {"--help", "--version", "--query", "--host", "--timeout", "--retries", "--format",
                                   "--local-port", "--warning", "--critical", "--expect", "--names", "station"})
            QVERIFY2(help.out.contains(listed), listed);
    }
}

void TestQuery::windowWithoutDisplaySaysWhy()
{
#ifdef Q_OS_WIN
    QSKIP("Windows always has its display");
#endif
    // No arguments means the window, which cannot open in the environment that start() leaves. The
    // program must then end by itself with code 1 and point to the query as the way to work
    // without a display.
    const Run window = run({});
    QCOMPARE(window.exitCode, 1);
    QVERIFY2(window.err.startsWith("peer_a: the window needs a display"), window.err.constData());
    QVERIFY2(window.err.contains("peer_a --query STATION"), window.err.constData());
}

namespace {

// Whether a UDP socket of this network namespace is bound to port, as the
// system lists them. Looked up, not tried: a socket bound to try it would
// hold the port for that moment, and a program binding it then would fail.
bool udpPortIsBound(quint16 port)
{
    // The tables write the port as four upper-case hexadecimal digits after a colon: 50001 becomes
    // ":C351" and port 80 would be ":0050", hence the padding.
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile file(QString::fromLatin1(table));
        // A system without IPv6 has no udp6 table; the other one still counts.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        while (!file.atEnd()) {
            // "  sl  local_address rem_address ...": the local address is the second field.
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // The colon is part of what is compared, so the digits must be the whole port and
            // cannot be the tail of the address: "0100007F:C351" matches 50001. The size check
            // guards against a line with no second field.
            if (fields.size() > 1 && fields.at(1).endsWith(local))
                return true;
        }
    }
    return false;
}

} // namespace

void TestQuery::qtDiagnosticsStayOffTheConsole()
{
#ifdef Q_OS_WIN
    QSKIP("Qt's note on XDG_RUNTIME_DIR is made on X11 and Wayland systems only");
#endif
    // Qt notes a missing XDG_RUNTIME_DIR as the window's application starts;
    // the window holds port 50001 once it has started.
    const auto startedWindowSays = [](const QByteArray &rules) {
        // The lambda starts the window with its own environment instead of start()'s, because here
        // the window has to open: the offscreen platform lets it do so without a display.
        QProcess window;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // XDG_RUNTIME_DIR is taken out to provoke Qt's note, and QT_LOGGING_RULES so that rules
        // set in the tester's shell cannot hide it or add to it.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_LOGGING_RULES"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!rules.isEmpty())
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), QString::fromLatin1(rules));
        window.setProcessEnvironment(environment);
        window.start(QStringLiteral(PEER_A), {});
        // The held port is the sign that the start is over. Killing the window earlier could cut
        // off the note before it was written, and the silence would mean nothing.
        const bool holdsPort = QTest::qWaitFor([] { return udpPortIsBound(50001); }, 20000);
        // Read before kill(), after which the process is not running in either case.
        const bool ended = window.state() == QProcess::NotRunning;
        window.kill();
        window.waitForFinished();
        const QByteArray said = window.readAllStandardError();
        if (holdsPort)
            return said;
        // This text is never empty, so the check for silence below fails on it and prints what
        // went wrong instead of passing for a window that did not start.
        return QByteArray("the window never held port 50001; it ")
            + (ended ? QByteArray("ended first") : QByteArray("was still running")) + ", having said: " + said;
    };
    const QByteArray quiet = startedWindowSays({});
    QVERIFY2(quiet.isEmpty(), quiet.constData());
#if QT_CONFIG(dbus)
    // A Qt with D-Bus looks in the runtime folder for a sandbox's portal.
    const QByteArray asked = startedWindowSays("default.warning=true");
    // The counterpart of the silent start: with warnings turned on, the note does come. Without
    // this check the first one would also pass on a system where Qt had nothing to note.
    QVERIFY2(asked.contains("XDG_RUNTIME_DIR"), asked.constData());
#endif
}

void TestQuery::badCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // part of the message on standard error

    // Every refusal is read in-process by tst_commandline; these few run the
    // program, with no display, as a monitoring engine or a shell would.
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << "frobnicate";
    QTest::newRow("station without --query") << QStringList{"127.0.0.1"} << 2 << "--query";
    // The same bad option as in the first row, but with --query the code is 3 and not 2: a
    // monitoring engine reads 2 as CRITICAL, which would blame the station for a mistyped command.
    QTest::newRow("unknown option with --query") << QStringList{"--query", "--frobnicate"} << 3 << "frobnicate";
    QTest::newRow("range not a number") << QStringList{"--query", "-w", "5=ten"} << 3 << "not a range";
    // Although --query is given, the code here is 2, as for a command line outside the query.
    QTest::newRow("exporter and query") << QStringList{"--exporter", "127.0.0.1:9850", "--query"} << 2 << "give one";
}

void TestQuery::badCommandLines()
{
    // With no display a window could not even open: a prompt exit with a
    // message is the proof that none was tried.
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const Run refused = run(arguments);
    QCOMPARE(refused.exitCode, exitCode);
    QVERIFY2(refused.err.contains(said.toUtf8()), refused.err.constData());
    // Whatever was wrong, the message also leads the user to --help.
    QVERIFY2(refused.err.contains("--help"), refused.err.constData());
    QCOMPARE(refused.out, QByteArray());

    if (exitCode == 3 && said != u"--format") { // the machine formats say it too, on standard output only
        // The format is appended after the faulty argument, so the program has to honour it
        // although the command line was refused at an earlier place.
        const Run nagios = run(arguments + QStringList{"--format", "nagios"});
        QCOMPARE(nagios.exitCode, 3);
        QVERIFY2(nagios.out.startsWith("SOH UNKNOWN - ") && nagios.out.contains(said.toUtf8()), nagios.out.constData());
        QCOMPARE(nagios.err, QByteArray());
        const Run json = run(arguments + QStringList{"--format", "json"});
        QCOMPARE(json.exitCode, 3);
        const QJsonObject object = QJsonDocument::fromJson(json.out).object();
        QCOMPARE(object.value(u"status").toString(), u"unknown");
        // The reason in the JSON object carries the same words that standard error had in the
        // plain run.
        QVERIFY2(object.value(u"reason").toString().contains(said), json.out.constData());
    }
}

void TestQuery::replyInEachFormat_data()
{
    addFormatRows();
}

void TestQuery::replyInEachFormat()
{
    SKIP_UNDER_WINE_LOOPBACK();
    QFETCH(QString, format);
    QUdpSocket station;
    QVERIFY(bindStation(station, 61));
    QProcess query;
    start(query, {"--query", "127.0.0.61", "--local-port", "0", "--timeout", "10", "--format", format});
    QVERIFY(station.waitForReadyRead(10000));
    const QNetworkDatagram request = station.receiveDatagram();
    QCOMPARE(request.data(), QByteArray("VELKAR_SOH"));
    // One reply with the awkward cases together: spaces around a field, an empty field and bytes
    // above 0x7F. The fields come out trimmed and each byte is read as the Latin-1 character of
    // its value, so " b " gives "b". The tag leaves an empty first field, which makes "a" field 2
    // and the total six.
    station.writeDatagram(QByteArray("SOH,a, b ,\xe9\xff,,\x80z"), request.senderAddress(),
                          quint16(request.senderPort()));
    const Run done = finish(query);
    QCOMPARE(done.exitCode, 0);
    const QStringList fields{"", "a", "b", QString::fromLatin1("\xe9\xff"), "", QString::fromLatin1("\x80z")};

    if (format == u"text") {
        // Text output is one field to a line, with an empty line for an empty field, so line
        // numbers and field numbers agree.
        QCOMPARE(QString::fromUtf8(done.out), fields.join(u'\n') + u'\n');
    } else if (format == u"json") {
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(done.out, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(object.value(u"station").toString(), u"127.0.0.61");
        QCOMPARE(object.value(u"address").toString(), u"127.0.0.61");
        QCOMPARE(object.value(u"attempts").toInt(), 1);
        QVERIFY(object.value(u"elapsed_ms").isDouble());
        // Reading the number both ways and comparing shows that it is a whole count of
        // milliseconds.
        QCOMPARE(object.value(u"elapsed_ms").toDouble(), double(object.value(u"elapsed_ms").toInteger()));
        QStringList got;
        for (const QJsonValue &field : object.value(u"fields").toArray())
            got.append(field.toString());
        QCOMPARE(got, fields);
        QCOMPARE(got[3].at(0).unicode(), ushort(0xe9)); // byte 0xE9 is U+00E9
        QCOMPARE(object.value(u"status").toString(), u"ok");
        // There is one entry for each field, null where the field holds no number, so the two
        // arrays can be read by the same index.
        QCOMPARE(object.value(u"values").toArray(),
                 QJsonArray({QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue()}));
        const QDateTime time = QDateTime::fromString(object.value(u"time").toString(), Qt::ISODateWithMs);
        QVERIFY2(time.isValid() && time.timeSpec() == Qt::UTC, qPrintable(object.value(u"time").toString()));
        // A minute of slack allows for a slow run; the check is that the time is the present one
        // in UTC, not how exact it is.
        QVERIFY(qAbs(time.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    } else {
        // The status line with its performance data, then the fields as long output.
        const QRegularExpression line(QStringLiteral(
            "^SOH OK - 6 fields from 127\\.0\\.0\\.61 in (\\d+) ms \\| time=(\\d+\\.\\d{3})s;;;0 fields=6\\n"
            "field 1: \"\"\\nfield 2: \"a\"\\nfield 3: \"b\"\\nfield 4: \"\u00e9\u00ff\"\\nfield 5: \"\"\\n"
            "field 6: \"\\\\u0080z\"\\n$"));
        QVERIFY2(line.match(QString::fromUtf8(done.out)).hasMatch(), done.out.constData());
        QCOMPARE(done.err, QByteArray());
    }
}

void TestQuery::otherSendersAndNonRepliesAreIgnored()
{
    SKIP_UNDER_WINE_LOOPBACK();
    QUdpSocket station;
    QVERIFY(bindStation(station, 62));
    QUdpSocket stranger;
    // The stranger has an address of its own on loopback, so its datagram differs from the
    // station's in the sender and not just in the port.
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.63")), 0));
    QProcess query;
    start(query, {"--query", "127.0.0.62", "--local-port", "0", "--timeout", "10"});
    QVERIFY(station.waitForReadyRead(10000));
    const QNetworkDatagram request = station.receiveDatagram();
    const auto port = quint16(request.senderPort());
    // The two datagrams to be ignored are sent ahead of the real reply. A query that took either
    // of them would end there and print other fields.
    stranger.writeDatagram("SOH,forged", QHostAddress::LocalHost, port);
    // The right sender, but without the SOH tag: the address alone does not make a datagram a
    // reply.
    station.writeDatagram("no tag here", request.senderAddress(), port);
    station.writeDatagram("SOH,real", request.senderAddress(), port);
    const Run done = finish(query);
    QCOMPARE(done.exitCode, 0);
    QCOMPARE(done.out, QByteArray("\nreal\n"));
}

void TestQuery::silentStationTimesOutAfterEveryRetry_data()
{
    addFormatRows();
}

void TestQuery::silentStationTimesOutAfterEveryRetry()
{
    SKIP_UNDER_WINE_LOOPBACK();
    QFETCH(QString, format);
    QUdpSocket station;
    QVERIFY(bindStation(station, 64));
    QProcess query;
    // The time limit is the whole query's: each of the 3 requests waits 0.25 s.
    start(query, {"--query", "127.0.0.64", "--local-port", "0", "-t", "0.75", "--retries", "2", "--format", format});
    const Run done = finish(query);
    // Silence is CRITICAL, code 2: the request went out and the station did not answer. The cases
    // where no request can be sent end with 3 instead.
    QCOMPARE(done.exitCode, 2);
    int requests = 0;
    // The socket was not read while the program ran, so the requests wait in its buffer and can be
    // counted now: the first one and two retries.
    while (station.hasPendingDatagrams()) {
        QCOMPARE(station.receiveDatagram().data(), QByteArray("VELKAR_SOH"));
        ++requests;
    }
    QCOMPARE(requests, 3);
    if (format == u"nagios") {
        QVERIFY2(
            QRegularExpression(QStringLiteral("^SOH CRITICAL - no reply from \"127\\.0\\.0\\.64\" after 3 requests "
                                              "in (0\\.[6-9]|1\\.\\d) s \\| time=\\d\\.\\d{3}s;;;0 fields=0\\n$"))
                .match(QString::fromUtf8(done.out))
                .hasMatch(),
            done.out.constData());
        QCOMPARE(done.err, QByteArray());
        return;
    }
    QVERIFY2(done.err.contains("no reply from \"127.0.0.64\" after 3 requests"), done.err.constData());
    if (format == u"json") {
        const QJsonObject object = QJsonDocument::fromJson(done.out).object();
        QCOMPARE(object.value(u"status").toString(), u"critical");
        QCOMPARE(object.value(u"attempts").toInt(), 3);
        // No address is reported, because none has answered.
        QVERIFY(object.value(u"address").isNull());
        QVERIFY(object.value(u"fields").toArray().isEmpty());
        QVERIFY2(object.value(u"reason").toString().startsWith(u"no reply"), done.out.constData());
    } else {
        QCOMPARE(done.out, QByteArray());
    }
}

void TestQuery::unusableStation()
{
    for (const char *format : {"text", "nagios"}) {
        // No station is bound for this one: 300 is above 255, so the address is turned down before
        // there is anything to send.
        const Run done = run({"--query", "300.1.2.3", "--local-port", "0", "--format", QString::fromLatin1(format)});
        QCOMPARE(done.exitCode, 3);
        if (QByteArray(format) == "nagios") {
            QVERIFY2(done.out.startsWith("SOH UNKNOWN - ") && done.out.contains("300.1.2.3"), done.out.constData());
        } else {
            QVERIFY2(done.err.contains("300.1.2.3"), done.err.constData());
            QCOMPARE(done.out, QByteArray());
        }
    }
}

void TestQuery::requestThatCannotGoOutEndsWithItsReason_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("needsNameServer"); // and a namespace of loopback only
    struct Case
    {
        const char *station;
        const char *said;
        bool needsNameServer;
    };
    const Case cases[] = {
        {"nosuch.invalid", "could not be found", true},
        {"servfail.test", "could not be found", true},
        {"loop.test", "could not be found", true},
        {"silent.test", "did not answer in time", true},
        {"zero.test", "no station can answer from", true},
        {"bcast.test", "broadcast", true},
        {"mcast.test", "multicast", true},
        {"any6.test", "no station can answer from", true},
        {"192.0.2.1", "unreachable", true}, // no route in the namespace
        {"fe80::1%lo", "unreachable", true},
        {"127.255.255.255", "refuses to send", false},
    };
    // Eleven cases in three formats give 33 rows, named like "zero.test json", so that a failure
    // names both the cause and the format.
    for (const Case &c : cases) {
        for (const char *format : {"text", "json", "nagios"}) {
            QTest::addRow("%s %s", c.station, format) << QString::fromLatin1(c.station) << QString::fromLatin1(c.said)
                                                      << QString::fromLatin1(format) << c.needsNameServer;
        }
    }
}

void TestQuery::requestThatCannotGoOutEndsWithItsReason()
{
    // The query ends with status 3 and its reason, whatever stopped the
    // request: a name that is not found or not answered, a send that fails.
    QFETCH(QString, station);
    QFETCH(QString, said);
    QFETCH(QString, format);
    QFETCH(bool, needsNameServer);
    if (needsNameServer && !FakeNameServer::isWired())
        QSKIP("not in tests/isolated.sh's namespace: the request could leave the machine");
    if (runningUnderWine() && station == u"127.255.255.255")
        said = QStringLiteral("failed"); // Wine refuses the send with an error of its own
    // From the built-in port and from any free one.
    const QStringList port = format == u"text" ? QStringList() : QStringList{"--local-port", "0"};
    // The limit of 1 s also bounds the lookup, which matters for the name server that stays
    // silent.
    const Run done = run(QStringList{"--query", station, "--timeout", "1", "--format", format} + port);
    QCOMPARE(done.exitCode, 3); // not a crash
    if (format == u"nagios") {
        // Exactly one line break: with no reply there are no fields to list below the status line.
        QVERIFY2(done.out.startsWith("SOH UNKNOWN - ") && done.out.contains(said.toUtf8()) && done.out.count('\n') == 1,
                 done.out.constData());
        QCOMPARE(done.err, QByteArray());
        return;
    }
    QVERIFY2(done.err.startsWith("peer_a: ") && done.err.contains(said.toUtf8()), done.err.constData());
    // The reason must fit on one line of standard error, without a second message from elsewhere
    // in the program.
    QCOMPARE(done.err.count('\n'), 1);
    if (format == u"json")
        QCOMPARE(QJsonDocument::fromJson(done.out).object().value(u"status").toString(), u"unknown");
    else
        QCOMPARE(done.out, QByteArray());
}

void TestQuery::stationTextStaysInTheStatusLine_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("line break") << "127.0.0.67\n" << 2; // a silent station, once trimmed
    QTest::newRow("bar") << "a|b" << 3;
    // What follows the line break looks like a status line of its own, and must not reach the
    // output as one.
    QTest::newRow("bar in a name") << "a|b.example\r\nSOH OK" << 3;
}

void TestQuery::stationTextStaysInTheStatusLine()
{
    SKIP_UNDER_WINE_LOOPBACK();
    // A monitoring engine reads one line, and takes what follows '|' as
    // performance data.
    QFETCH(QString, station);
    QFETCH(int, exitCode);
    // Bound but not read, so the request is taken in and goes unanswered. With no socket there the
    // system could report the port as unreachable, which is not the same as silence.
    QUdpSocket silent;
    QVERIFY(bindStation(silent, 67));
    const Run done = run({"--query", station, "--local-port", "0", "--timeout", "0.2", "--format", "nagios"});
    QCOMPARE(done.exitCode, exitCode);
    QCOMPARE(done.out.count('\n'), 1);
    // One '|', the one before the performance data.
    QVERIFY2(done.out.endsWith('\n') && done.out.count('|') == 1 && done.out.contains(" | time="),
             done.out.constData());
    // Code 2 belongs to the row whose text becomes a usable address once trimmed; the other two
    // are no station names, and nothing is sent for them.
    QVERIFY2(done.out.startsWith(exitCode == 2 ? "SOH CRITICAL - " : "SOH UNKNOWN - "), done.out.constData());
}

void TestQuery::outputThatCannotBeWrittenFails_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("closed"); // standard output closed, else the full device
    QTest::addColumn<bool>("answered");
    const QStringList query{"--query", "127.0.0.68", "--local-port", "0", "--timeout", "10"};
    QTest::newRow("version, full") << QStringList{"--version"} << false << false;
    QTest::newRow("help, closed") << QStringList{"--help"} << true << false;
    QTest::newRow("reply, full") << query << false << true;
    QTest::newRow("reply, closed") << query << true << true;
}

void TestQuery::outputThatCannotBeWrittenFails()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a full device and a shell that closes a stream (Linux)");
#endif
    QFETCH(QStringList, arguments);
    QFETCH(bool, closed);
    QFETCH(bool, answered);
    QUdpSocket station;
    // Bound in each row, though just the two query rows send a request to it.
    QVERIFY(bindStation(station, 68));
    QProcess program;
    if (closed) {
        // As a shell's ">&-" leaves it.
        program.setProgram(QStringLiteral("/bin/sh"));
        // The shell receives the program's path as $0 and the arguments as "$@", so none of them
        // needs quoting. With exec the program replaces the shell, and the exit code read later is
        // its own.
        program.setArguments(QStringList{"-c", "exec \"$0\" \"$@\" >&-", QStringLiteral(PEER_A)} + arguments);
    } else {
        program.setProgram(QStringLiteral(PEER_A));
        program.setArguments(arguments);
        // /dev/full can be opened, but writes to it fail for want of space, so the error shows up
        // when the output is written or flushed and not before.
        program.setStandardOutputFile(QStringLiteral("/dev/full"));
    }
    program.start();
    // --version and --help send no request; waiting for one would use up the 10 s and fail.
    if (answered) {
        QVERIFY(station.waitForReadyRead(10000));
        const QNetworkDatagram request = station.receiveDatagram();
        station.writeDatagram("SOH,lost", request.senderAddress(), quint16(request.senderPort()));
    }
    const Run done = finish(program);
    // Code 3 even where the station answered properly: a result that nobody received must not
    // count as OK.
    QCOMPARE(done.exitCode, 3);
    QVERIFY2(done.err.contains("standard output"), done.err.constData());
}

void TestQuery::portRefusedForAnotherReasonSaysSo()
{
    // A port below 1024 is refused to a user that is not root: the reason
    // is the system's, not "in use".
#ifndef Q_OS_UNIX
    QSKIP("ports below 1024 are refused to users only on Linux");
#else
    QFile unprivileged(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
    // The file holds the first port that an ordinary user may bind, 1024 by default. At 1 or
    // below, port 1 would be granted and there would be no refusal to look at.
    if (unprivileged.open(QIODevice::ReadOnly) && unprivileged.readAll().trimmed().toInt() <= 1)
        QSKIP("this system lets every user bind port 1");
    QProcess program;
    // Root may bind port 1, so a test run as root starts the program through setpriv as user 65534
    // with no extra groups. Both branches pass the same query.
    if (geteuid() == 0) {
        program.setProgram(QStringLiteral("setpriv"));
        program.setArguments({"--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(PEER_A), "--query",
                              "127.0.0.69", "--local-port", "1", "--format", "nagios"});
    } else {
        program.setProgram(QStringLiteral(PEER_A));
        program.setArguments({"--query", "127.0.0.69", "--local-port", "1", "--format", "nagios"});
    }
    program.start();
    const Run done = finish(program);
    QCOMPARE(done.exitCode, 3);
    QVERIFY2(done.out.startsWith("SOH UNKNOWN - Cannot open UDP port 1 "), done.out.constData());
    QVERIFY2(done.out.contains("denied"), done.out.constData());
    // "in use" would send the user looking for another program, when it is the permission that is
    // lacking.
    QVERIFY2(!done.out.contains("in use"), done.out.constData());
#endif
}

void TestQuery::portHeldSaysWhatToDo()
{
    QUdpSocket holder;
    QVERIFY2(holder.bind(QHostAddress::AnyIPv4, 50001), qPrintable(holder.errorString()));
    // Without --local-port the program needs its built-in port 50001, which the socket above
    // holds. Since the port is not given up, the query must end as UNKNOWN and name the way out, a
    // local port of 0, which takes a free one.
    const Run done = run({"--query", "127.0.0.65", "--format", "nagios"});
    QCOMPARE(done.exitCode, 3);
    QVERIFY2(done.out.startsWith("SOH UNKNOWN - ") && done.out.contains("50001"), done.out.constData());
    QVERIFY2(done.out.contains("--local-port 0"), done.out.constData());
    QVERIFY(!holder.hasPendingDatagrams()); // nothing was sent in its name
}

void TestQuery::stationSimulatorAnswers()
{
    SKIP_UNDER_WINE_LOOPBACK();
    // From the built-in port 50001, as a station expects.
    QProcess simulator;
    // Set up before the simulator starts: a failed QVERIFY returns from the function at once, and
    // the guard still stops the process.
    auto stop = qScopeGuard([&] {
        simulator.kill();
        simulator.waitForFinished(5000);
    });
    simulator.start(QStringLiteral(STATION_SIMULATOR), {"--address", "127.0.0.66"});
    // The simulator reports on its output once it listens. Starting the query earlier could lose
    // its first request.
    QVERIFY(simulator.waitForReadyRead(5000));
    QVERIFY(simulator.readLine().startsWith("station simulator listening"));

    const Run done = run({"--query", "127.0.0.66", "--format", "json", "--timeout", "10"});
    QCOMPARE(done.exitCode, 0);
    const QJsonObject object = QJsonDocument::fromJson(done.out).object();
    const QJsonArray fields = object.value(u"fields").toArray();
    QCOMPARE(fields.size(), 11);
    // Index 1 is field 2, the first after the empty one that the tag leaves.
    QCOMPARE(fields.at(1).toString(), u"KD70");
    QCOMPARE(fields.last().toString(), u"OK");
    QCOMPARE(object.value(u"address").toString(), u"127.0.0.66");
}

void TestQuery::stationClockOffset()
{
    SKIP_UNDER_WINE_LOOPBACK();
    // A station whose clock is 3 s ahead: the query and the exporter both
    // tell it, from the reply's time field and half the round trip.
    QProcess simulator;
    auto stop = qScopeGuard([&] {
        simulator.kill();
        simulator.waitForFinished(5000);
    });
    simulator.start(QStringLiteral(STATION_SIMULATOR), {"--address", "127.0.0.67", "--clock-ahead", "3"});
    QVERIFY(simulator.waitForReadyRead(5000));
    // Fields are counted from 1 and the tag's empty field is the first, so the time is field 4,
    // after the station and the sequence number.
    const Run json = run({"--query", "127.0.0.67", "--time-field", "4", "--format", "json", "--local-port", "0"});
    QCOMPARE(json.exitCode, 0);
    // A missing or null value is read as -1, which is 4 away from the expected 3 and fails the
    // check below.
    const double offset = QJsonDocument::fromJson(json.out).object().value(u"clock_offset_seconds").toDouble(-1);
    QVERIFY2(qAbs(offset - 3.0) <= 0.05, json.out.constData());
    // The same field chosen by its name. The list starts with a comma to leave field 1 without
    // one, so "time" falls on field 4 again.
    const Run nagios = run({"--query", "127.0.0.67", "--names", ",station,seq,time", "--time-field", "time", "--format",
                            "nagios", "--local-port", "0"});
    QVERIFY2(QRegularExpression(QStringLiteral(" clock_offset=(2\\.9[5-9]\\d|3\\.0[0-5]\\d)s "))
                 .match(QString::fromUtf8(nagios.out))
                 .hasMatch(),
             nagios.out.constData());
    // Judged as a field is: 3 s past a warning range of a second either way.
    const Run judged = run({"--query", "127.0.0.67", "--time-field", "4", "-w", "clock_offset=-1:1", "-c",
                            "clock_offset=-10:10", "--format", "nagios", "--local-port", "0"});
    // 3 lies above the warning range, which ends at 1, and inside the critical range from -10 to
    // 10, so the result is WARNING with code 1.
    QCOMPARE(judged.exitCode, 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^SOH WARNING - clock_offset (2\\.9[5-9]\\d*|3(\\.0[0-5]\\d*)?) "
                                               "\\(warning above 1\\) \\|.* clock_offset=[0-9.]+s;-1:1;-10:10 "))
                 .match(QString::fromUtf8(judged.out))
                 .hasMatch(),
             judged.out.constData());
    // A field that holds no time gives none, and says why.
    const Run notTime = run({"--query", "127.0.0.67", "--time-field", "2", "--format", "json", "--local-port", "0"});
    // Field 2 is the station's name. The offset must then be null with the problem beside it,
    // rather than a number made out of something else.
    const QJsonObject refused = QJsonDocument::fromJson(notTime.out).object();
    QVERIFY(refused.value(u"clock_offset_seconds").isNull());
    QVERIFY2(refused.value(u"clock_problem").toString().contains(u"no ISO 8601 time"), notTime.out.constData());

    QProcess exporter;
    auto stopExporter = qScopeGuard([&] {
        exporter.kill();
        exporter.waitForFinished(5000);
    });
    // With port 0 the system picks a free one for the exporter, so the test has to read the real
    // port from the line it prints.
    start(exporter, {"--exporter", "127.0.0.1:0", "--local-port", "0", "--time-field", "4"});
    QVERIFY(exporter.waitForReadyRead(10000));
    const QByteArray started = exporter.readAllStandardOutput();
    const qsizetype at = started.indexOf("127.0.0.1:");
    QVERIFY2(at >= 0, started.constData());
    const QByteArray port = started.mid(at + 10, started.indexOf('/', at) - at - 10);
    QTcpSocket http;
    http.connectToHost(QHostAddress::LocalHost, quint16(port.toUInt()));
    QVERIFY(http.waitForConnected(5000));
    // An HTTP/1.0 request without keep-alive: the server closes the connection after its answer,
    // and the wait below takes that close as the end of the answer.
    http.write("GET /probe?target=127.0.0.67 HTTP/1.0\r\n\r\n");
    QByteArray answer;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Read on each turn, so the answer is put together from however many pieces it arrives
            // in.
            answer += http.readAll();
            return http.state() != QAbstractSocket::ConnectedState;
        },
        10000));
    answer += http.readAll();
    const QRegularExpressionMatch metric =
        QRegularExpression(QStringLiteral("\nsoh_station_clock_offset_seconds ([-0-9.e+]+)\n"))
            .match(QString::fromUtf8(answer));
    QVERIFY2(metric.hasMatch() && qAbs(metric.captured(1).toDouble() - 3.0) <= 0.05, answer.constData());
}

void TestQuery::stationByName()
{
    SKIP_UNDER_WINE_LOOPBACK();
    // "localhost" from /etc/hosts: the station listens on both of its
    // addresses and answers from whichever the request came to.
    QUdpSocket station4;
    QVERIFY(station4.bind(QHostAddress::LocalHost, 50000));
    QUdpSocket station6;
    // A machine without IPv6 fails this bind, which is no error here: the test then watches the
    // IPv4 socket alone.
    const bool hasIPv6 = station6.bind(QHostAddress::LocalHostIPv6, 50000);
    QProcess query;
    start(query, {"--query", "localhost", "--local-port", "0", "--format", "json", "--timeout", "10"});
    QUdpSocket *asked = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Which address "localhost" gives first is up to the system, so both sockets are
            // watched and the answer is sent from the one that was asked. A reply from the other
            // would come from a different sender.
            asked = station4.hasPendingDatagrams()            ? &station4
                : (hasIPv6 && station6.hasPendingDatagrams()) ? &station6
                                                              : nullptr;
            return asked != nullptr;
        },
        10000));
    const QNetworkDatagram request = asked->receiveDatagram();
    QCOMPARE(request.data(), QByteArray("VELKAR_SOH"));
    asked->writeDatagram("SOH,by name", request.senderAddress(), quint16(request.senderPort()));
    const Run done = finish(query);
    QCOMPARE(done.exitCode, 0);
    const QJsonObject object = QJsonDocument::fromJson(done.out).object();
    QCOMPARE(object.value(u"station").toString(), u"localhost");
    // "station" keeps the name as it was typed, while "address" tells which of the two addresses
    // answered.
    QCOMPARE(object.value(u"address").toString(), asked == &station4 ? u"127.0.0.1" : u"::1");
    QCOMPARE(object.value(u"fields").toArray().last().toString(), u"by name");
}

void TestQuery::portFreedWithinTheTimeIsTaken()
{
    SKIP_UNDER_WINE_LOOPBACK();
    // Another check holds the port for a moment: this one waits and goes on.
    QUdpSocket holder;
    // Held before the program starts, so its first try at the port is certain to fail.
    QVERIFY2(holder.bind(QHostAddress::AnyIPv4, 50001), qPrintable(holder.errorString()));
    QUdpSocket station;
    QVERIFY(bindStation(station, 72));
    QProcess query;
    start(query, {"--query", "127.0.0.72", "-t", "10"});
    // It says that it waits, and for how long.
    QVERIFY(QTest::qWaitFor([&] { return query.readAllStandardError().contains("50001 is in use; waiting"); }, 10000));
    QCOMPARE(query.state(), QProcess::Running);
    // Released only after the program has said that it waits, which shows that it met the port in
    // use and was not merely slow to start.
    holder.close();
    QVERIFY(station.waitForReadyRead(10000));
    const QNetworkDatagram request = station.receiveDatagram();
    // The request must come from 50001 itself: falling back to some free port would also get an
    // answer here, but it would not be the port that was asked for.
    QCOMPARE(request.senderPort(), 50001);
    station.writeDatagram("SOH,waited", request.senderAddress(), quint16(request.senderPort()));
    const Run done = finish(query);
    QCOMPARE(done.exitCode, 0);
    QCOMPARE(done.out, QByteArray("\nwaited\n")); // the tag is no field
}

namespace {

// A reply of 13 fields: field 5 a low battery, 6 a temperature, 7 the GPS,
// 10 a field with no leading number, 12 a percentage, 13 a negative value.
const QByteArray kJudgedReply =
    "SOH,KD70,7,2026-12-15T00:00:00Z,11.6V,23.1C,GPS UNLOCK,8 SAT,31.4GB,UP 86401s,FAIL,45%,-3.5C";

} // namespace

void TestQuery::judgedReply_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status");      // the status line before its performance data
    QTest::addColumn<QString>("performance"); // part of the performance data

    const QString ok = QStringLiteral("SOH OK - 13 fields from 127.0.0.70 in ");
    // The leading comma leaves field 1 unnamed, which puts "battery" on field 5.
    const QStringList battery{"--names", ",station,seq,time,battery"};
    // Performance data lists the fields that start with a number. V, C and % stay as units, while
    // "8 SAT" gives a bare 8 and "31.4GB" a bare 31.4. Field 4 is left out although it begins with
    // digits, because it is a date; field 10 is left out because its number does not come first.
    QTest::newRow("no checks") << QStringList() << 0 << ok
                               << "fields=13 field3=7 field5=11.6V field6=23.1C "
                                  "field8=8 field9=31.4 field12=45% field13=-3.5C";
    // Field 6 is given the name "field8", which is also the label that the unnamed field 8 would
    // have. Labels must differ within the line, so the later one becomes "field8_2".
    QTest::newRow("a name that is another field's label")
        << QStringList{"--names", ",,,,battery,field8"} << 0 << ok << "battery=11.6V field8=23.1C field8_2=8 ";
    // "11:" means 11 or more. 11.6 satisfies both ranges, and they are repeated after the value in
    // the order warning, critical.
    QTest::newRow("within its thresholds")
        << QStringList{"-w", "5=11:", "-c", "5=10:"} << 0 << ok << "field5=11.6V;11:;10: ";
    QTest::newRow("warning below") << QStringList{"-w", "5=11.8:"} << 1
                                   << "SOH WARNING - field 5 11.6 (warning below 11.8)"
                                   << "field5=11.6V;11.8:; ";
    // 11.6 breaks both ranges, and the field is reported once, at the worse level and with the
    // range that belongs to it.
    QTest::newRow("by name, critical over warning") << battery + QStringList{"-w", "battery=12:", "-c", "battery=11.7:"}
                                                    << 2 << "SOH CRITICAL - battery 11.6 (critical below 11.7)"
                                                    << "seq=7 battery=11.6V;12:;11.7: ";
    // "~" stands for no lower end, so 23.1 can only be wrong by being above 20.
    QTest::newRow("above") << QStringList{"--warning", "6=~:20"} << 1 << "SOH WARNING - field 6 23.1 (warning above 20)"
                           << "field6=23.1C;~:20;";
    // A bare 5 means 0 to 5, and 8 is above it. With no warning range, the place between the two
    // semicolons stays empty.
    QTest::newRow("end alone is from 0") << QStringList{"-c", "8=5"} << 2
                                         << "SOH CRITICAL - field 8 8 (critical above 5)"
                                         << "field8=8;;5";
    QTest::newRow("negative, below 0") << QStringList{"--critical", "13=0:"} << 2
                                       << "SOH CRITICAL - field 13 -3.5 (critical below 0)"
                                       << "field13=-3.5C;;0:";
    // "@" turns the range round: a value inside 20 to 25 raises the alarm, and 23.1 is inside.
    QTest::newRow("inside") << QStringList{"-w", "6=@20:25"} << 1 << "SOH WARNING - field 6 23.1 (warning inside 20:25)"
                            << "field6=23.1C;@20:25;";
    // The same value with 24 to 25: 23.1 is outside that range, which is the good side of a range
    // with "@".
    QTest::newRow("outside, not inside") << QStringList{"-w", "6=@24:25"} << 0 << ok << "field6=23.1C;@24:25;";
    QTest::newRow("expected text") << QStringList{"--expect", "7=GPS LOCK"} << 2
                                   << "SOH CRITICAL - field 7 is \"GPS UNLOCK\", not \"GPS LOCK\""
                                   << "field8=8 ";
    // Spaces around the expected text are dropped, as they are around the fields of a reply, so "
    // KD70 " matches "KD70".
    QTest::newRow("expected text, trimmed") << QStringList{"--expect", "2= KD70 "} << 0 << ok << "fields=13";
    // A check that cannot be made is UNKNOWN, neither passed nor failed.
    QTest::newRow("no number") << QStringList{"-w", "10=1:"} << 3
                               << "SOH UNKNOWN - field 10 is \"UP 86401s\", which has no number to compare with 1:"
                               << "fields=13";
    QTest::newRow("no such field") << QStringList{"-c", "14=1"} << 3
                                   << "SOH UNKNOWN - field 14 is not in the reply, which has 13 fields"
                                   << "fields=13";
    // The failed text is listed first because it is critical, although its option was given after
    // the warning's.
    QTest::newRow("worst first") << QStringList{"-w", "5=12:", "--expect", "11=OK"} << 2
                                 << "SOH CRITICAL - field 11 is \"FAIL\", not \"OK\" / field 5 11.6 (warning below 12)"
                                 << "field5=11.6V;12:;";
    // How bad a result is does not follow the size of its code: CRITICAL, 2, outranks UNKNOWN, 3.
    // Taking the largest number would give the wrong answer here.
    QTest::newRow("critical over unknown") << QStringList{"-c", "14=1", "--expect", "11=OK"} << 2
                                           << "SOH CRITICAL - field 11 is \"FAIL\", not \"OK\" / field 14 is not in "
                                              "the reply, which has 13 fields"
                                           << "fields=13";
    // A warning, code 1, outranks UNKNOWN too, and stands first in the line although the field
    // without a number was checked by the earlier option.
    QTest::newRow("warning over unknown")
        << QStringList{"-w", "10=1", "-w", "5=12:"} << 1
        << "SOH WARNING - field 5 11.6 (warning below 12) / field 10 is \"UP 86401s\", "
           "which has no number to compare with 1"
        << "fields=13";
}

void TestQuery::judgedReply()
{
    SKIP_UNDER_WINE_LOOPBACK();
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    QFETCH(QString, performance);
    const Run done = askStation(70, kJudgedReply, arguments + QStringList{"--format", "nagios"});
    QCOMPARE(done.exitCode, exitCode);
    QCOMPARE(done.err, QByteArray());
    const QStringList lines = QString::fromUtf8(done.out).split(u'\n');
    // The output ends with a line break, so splitting it leaves one empty string after the last
    // field.
    QCOMPARE(lines.size(), 1 + 13 + 1); // the status line, the fields, the end
    const qsizetype bar = lines[0].indexOf(u" | ");
    QVERIFY2(bar > 0 && lines[0].startsWith(status), qPrintable(lines[0]));
    // The OK line goes on with the elapsed time, which changes from run to run, so for that one
    // comparing the start has to do. The other lines are known to the last character.
    if (exitCode != 0)
        QCOMPARE(lines[0].left(bar), status);
    // The 3 skips " | ". The added space lets an expected part that ends in a space match at the
    // very end of the line as well, so the rows can mark where an entry stops without knowing
    // whether another follows.
    const QString data = lines[0].mid(bar + 3) + u' ';
    QVERIFY2(data.startsWith(u"time=") && data.contains(performance), qPrintable(data));
    // Index 0 is the status line, so index 5 is field 5, shown under its name if one was given.
    QCOMPARE(lines[5], arguments.contains(u"--names") ? u"battery: \"11.6V\"" : u"field 5: \"11.6V\"");
}

void TestQuery::verboseSaysWhatItDid()
{
    SKIP_UNDER_WINE_LOOPBACK();
    // -v: the port and each request; -vv: the reply too; -vvv: what else came.
    const Run once = askStation(74, kJudgedReply, {"--format", "nagios", "-v"});
    QCOMPARE(once.exitCode, 0);
    const QStringList lines = QString::fromUtf8(once.out).trimmed().split(u'\n');
    // The notes come after the long output: the fields take indexes 1 to 13, the port is at 14 and
    // the request at 15.
    QCOMPARE(lines.size(), 1 + 13 + 2); // status, fields, the port, the request
    // The number is left open, because askStation() lets the system choose the port.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\+\\d+ ms: holding UDP port \\d+$")).match(lines[14]).hasMatch(),
             qPrintable(lines[14]));
    QVERIFY2(lines[15].endsWith(u"ms: request 1 sent"), qPrintable(lines[15]));
    const Run most = askStation(74, kJudgedReply, {"--format", "nagios", "-vvv"});
    QVERIFY2(most.out.contains("ms: reply from 127.0.0.74: 13 fields\n"), most.out.constData());
    QVERIFY2(most.out.contains("ms: datagrams from other senders ignored: 0; dropped by this machine: "),
             most.out.constData());
    // Text keeps its output the fields alone; what it did goes to standard error.
    const Run text = askStation(74, kJudgedReply, {"--verbose", "--verbose"});
    // Thirteen lines and the empty string after the last break. A note that slipped onto standard
    // output would raise the count and upset a script that reads the fields by line.
    QCOMPARE(QString::fromUtf8(text.out).split(u'\n').size(), 13 + 1);
    QVERIFY2(text.err.contains("peer_a: +") && text.err.contains("request 1 sent"), text.err.constData());
}

void TestQuery::judgedReplyInJsonAndText()
{
    SKIP_UNDER_WINE_LOOPBACK();
    const QStringList checks{"--names", ",station,seq,time,battery", "-w", "battery=12:"};
    const Run json = askStation(73, kJudgedReply, checks + QStringList{"--format", "json"});
    QCOMPARE(json.exitCode, 1);
    const QJsonObject object = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(object.value(u"status").toString(), u"warning");
    QCOMPARE(object.value(u"reason").toString(), u"battery 11.6 (warning below 12)");
    QCOMPARE(object.value(u"address").toString(), u"127.0.0.73");
    const QJsonArray values = object.value(u"values").toArray();
    // One entry per field, with the index one below the field's number: the battery, field 5, is
    // at 4.
    QCOMPARE(values.size(), 13);
    // The time field's leading digits are a date, not a number.
    QVERIFY(values.at(0).isNull() && values.at(1).isNull() && values.at(3).isNull() && values.at(9).isNull());
    QCOMPARE(values.at(4).toDouble(), 11.6);
    QCOMPARE(values.at(12).toDouble(), -3.5);
    const QJsonArray names = object.value(u"names").toArray();
    QCOMPARE(names.size(), 13);
    // The list names five fields of thirteen. The rest have null, as field 1 does, whose place in
    // the list was left empty.
    QVERIFY(names.at(0).isNull() && names.at(12).isNull());
    QCOMPARE(names.at(4).toString(), u"battery");
    QVERIFY2(json.err.contains("battery 11.6 (warning below 12)"), json.err.constData());

    // Text: the fields as ever, and why it is not OK on standard error.
    const Run text = askStation(73, kJudgedReply, checks);
    QCOMPARE(text.exitCode, 1);
    // The verdict does not touch standard output in text: the same thirteen lines as for an OK
    // reply, the first of them empty.
    QVERIFY2(text.out.startsWith("\nKD70\n7\n") && text.out.count('\n') == 13, text.out.constData());
    QCOMPARE(text.err, QByteArray("peer_a: battery 11.6 (warning below 12)\n"));
}

namespace {

// The simulator as four stations: .1 answers, .2 is silent, .3 has a low
// battery and .4 a failed self-test. Stops with the scope.
struct FourStations
{
    QProcess simulator;
    // Returns false instead of using QVERIFY, which a function with a result cannot contain; the
    // caller must check it. Waiting for the first line means the stations are listening before a
    // query is started.
    bool start()
    {
        simulator.start(QStringLiteral(STATION_SIMULATOR),
                        {"--address", "127.0.7.1-127.0.7.4", "--silent", "127.0.7.2", "--low-battery", "127.0.7.3",
                         "--failed", "127.0.7.4"});
        return simulator.waitForReadyRead(5000) && simulator.readLine().startsWith("station simulator listening");
    }
    // Runs on the early return of a failed check as well. The wait after kill() makes sure the
    // addresses are free again when the next test starts its own four stations.
    ~FourStations()
    {
        simulator.kill();
        simulator.waitForFinished(5000);
    }
};

const QStringList kFleetChecks{"-t",           "1",
                               "--retries",    "1",
                               "--rate",       "1000",
                               "--local-port", "0",
                               "--names",      ",station,seq,time,battery",
                               "-w",           "battery=11.8:",
                               "--expect",     "11=OK"};

} // namespace

void TestQuery::fleetInEachFormat_data()
{
    addFormatRows();
}

void TestQuery::fleetInEachFormat()
{
    SKIP_UNDER_WINE_LOOPBACK();
    // Four stations of the simulator, a station that cannot be asked, and
    // (where the test's name server answers) one by name, answered here.
    QFETCH(QString, format);
    FourStations stations;
    QVERIFY(stations.start());
    QStringList listed{"127.0.7.1", "127.0.7.2", "127.0.7.3", "127.0.7.4", "300.1.2.3"};
    QUdpSocket named;
    if (FakeNameServer::isWired()) {
        QVERIFY(bindStation(named, 61)); // station.test
        // The handler runs while finish() turns the event loop. It reads until the socket is
        // empty, because one signal can stand for several datagrams.
        connect(&named, &QUdpSocket::readyRead, &named, [&named] {
            while (named.hasPendingDatagrams()) {
                const QNetworkDatagram request = named.receiveDatagram();
                named.writeDatagram("SOH,KD71,1,now,12.9V,20C,GPS LOCK,9 SAT,1GB,UP 1s,OK", request.senderAddress(),
                                    quint16(request.senderPort()));
            }
        });
        listed.append(QStringLiteral("station.test"));
    }
    QProcess query;
    start(query, QStringList{"--query"} + listed + kFleetChecks + QStringList{"--format", format});
    const Run done = finish(query);
    QCOMPARE(done.exitCode, 2); // the worst: a silent station, a failed field
    const QStringList lines = QString::fromUtf8(done.out).split(u'\n', Qt::SkipEmptyParts);

    // In the order given: state and why.
    const QStringList states{"OK", "CRITICAL", "WARNING", "CRITICAL", "UNKNOWN", "OK"};
    const QStringList why{"11 fields from 127.0.7.1 in ",
                          "no reply from \"127.0.7.2\" after 2 requests in ",
                          "battery 11.",
                          "field 11 is \"FAIL\", not \"OK\"",
                          "\"300.1.2.3\" has a number above 255",
                          "11 fields from 127.0.0.61 in "};
    if (format == u"text") {
        QCOMPARE(lines.size(), listed.size());
        // Goes by the list of stations, not by the six expected states: without the name server
        // there are five stations, and the last state is not used.
        for (qsizetype i = 0; i < listed.size(); ++i) {
            const QString start = QStringLiteral("%1 %2 - %3").arg(listed[i], states[i], why[i]);
            QVERIFY2(lines[i].startsWith(start), qPrintable(lines[i]));
        }
        // In text a good station's line ends with the fields of its reply, joined by commas again,
        // so one line per station is enough.
        QVERIFY2(lines[0].endsWith(u",GPS LOCK,8 SAT,31.4GB,UP 86401s,OK"), qPrintable(lines[0]));
    } else if (format == u"json") {
        QCOMPARE(lines.size(), listed.size()); // JSON Lines
        for (qsizetype i = 0; i < listed.size(); ++i) {
            const QJsonObject object = QJsonDocument::fromJson(lines[i].toUtf8()).object();
            QCOMPARE(object.value(u"station").toString(), listed[i]);
            QCOMPARE(object.value(u"status").toString(), states[i].toLower());
            QVERIFY2(object.value(u"reason").toString().startsWith(why[i]), qPrintable(lines[i]));
        }
        // The second line is the silent station: the first request and its one retry.
        QCOMPARE(QJsonDocument::fromJson(lines[1].toUtf8()).object().value(u"attempts").toInt(), 2);
    } else {
        QCOMPARE(lines.size(), 1 + listed.size());
        // The first number counts the stations that are not OK, 4 of 5 or of 6. A silent station
        // is CRITICAL in its own line but is counted apart from one that answered with a bad
        // field.
        const QString status =
            QStringLiteral("SOH CRITICAL - 4 of %1 stations: 1 silent, 1 critical, 1 unknown, 1 warning | ")
                .arg(listed.size());
        QVERIFY2(lines[0].startsWith(status), qPrintable(lines[0]));
        // The labels hold a space between station and field, so they stand in single quotes. The
        // silent station is listed too, with 0 fields, which keeps its place in a graph.
        QVERIFY2(lines[0].contains(u"'127.0.7.1 fields'=11 ") && lines[0].contains(u"'127.0.7.2 fields'=0 ")
                     && lines[0].contains(u"'127.0.7.3 battery'=11."),
                 qPrintable(lines[0]));
        for (qsizetype i = 0; i < listed.size(); ++i) {
            const QString start = QStringLiteral("%1: %2 - %3").arg(listed[i], states[i], why[i]);
            QVERIFY2(lines[i + 1].startsWith(start), qPrintable(lines[i + 1]));
        }
        // In this format the reasons are on standard output, and nothing is left for standard
        // error.
        QCOMPARE(done.err, QByteArray());
    }
}

void TestQuery::fleetNameServerSilenceIsUnknown()
{
    // A name still being looked up when the station's time is up: nothing
    // was sent, so the station is UNKNOWN for the name server, never silent.
    if (!FakeNameServer::isWired())
        QSKIP("not in tests/isolated.sh's namespace, where a silent name server is at hand");
    for (const char *limit : {"1", "2"}) {
        const Run done =
            run(QStringList{"--query", "silent.test", "nosuch.invalid", "-t", limit, "--format", "nagios"});
        // Code 3, not 2: neither station was sent a request, so neither can be called silent.
        QCOMPARE(done.exitCode, 3);
        QVERIFY2(done.out.startsWith("SOH UNKNOWN - 2 of 2 stations: 2 unknown"), done.out.constData());
        QVERIFY2(done.out.contains("\nsilent.test: UNKNOWN - the name server did not answer in time"),
                 done.out.constData());
    }
}

void TestQuery::fleetFromAStationsFile_data()
{
    QTest::addColumn<bool>("fromStandardInput");
    QTest::newRow("file") << false;
    QTest::newRow("standard input") << true;
}

void TestQuery::fleetFromAStationsFile()
{
    SKIP_UNDER_WINE_LOOPBACK();
    QFETCH(bool, fromStandardInput);
    FourStations stations;
    QVERIFY(stations.start());
    const QByteArray list = "# the hill sites\n"
                            "127.0.7.1 north hill   # the old mast\n"
                            "\n"
                            "bad..name\n"
                            "127.0.7.2\n";
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(list);
    // Closing writes the list out to the disk, where the program reads it; the file itself stays
    // until the object goes.
    file.close();
    QProcess query;
    start(query,
          QStringList{"--query", "--stations", fromStandardInput ? QStringLiteral("-") : file.fileName()}
              + kFleetChecks);
    if (fromStandardInput) {
        query.write(list);
        // Ends the program's standard input. As long as it stays open the list is not known to be
        // whole, which is the case tested at the end of this function.
        query.closeWriteChannel();
    }
    const Run done = finish(query);
    QCOMPARE(done.exitCode, 2);
    const QStringList lines = QString::fromUtf8(done.out).split(u'\n', Qt::SkipEmptyParts);
    // Comments and empty lines make no station, but a bad line does: it keeps its place and gets
    // an answer of its own while the others are asked as usual.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith(u"north hill OK - 11 fields from 127.0.7.1"), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(u"bad..name UNKNOWN - line 4: "), qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith(u"127.0.7.2 CRITICAL - no reply"), qPrintable(lines[2]));

    // A list of nothing, and a file that is not there: the query cannot be made.
    QTemporaryFile empty;
    QVERIFY(empty.open());
    empty.write("# nothing yet\n");
    empty.close();
    // The second path is made from the name of an existing file with an ending added, in a place
    // that can otherwise be read.
    for (const QString &path : {empty.fileName(), file.fileName() + QStringLiteral(".missing")}) {
        const Run refused = run({"--query", "--stations", path, "--format", "nagios"});
        QCOMPARE(refused.exitCode, 3);
        // The message must name the path, so that the user can tell which file was meant.
        QVERIFY2(refused.out.startsWith("SOH UNKNOWN - ") && refused.out.contains(path.toUtf8()),
                 refused.out.constData());
    }
#ifdef Q_OS_UNIX
    // A FIFO that nothing writes to, and a standard input never closed: the
    // check still ends within its limit, and says why.
    QTemporaryDir folder;
    const QString fifo = folder.filePath(QStringLiteral("stations"));
    // Opening a FIFO for reading normally waits until somebody opens it for writing, and nobody
    // does here, so the time limit has to cover the opening as well as the reading.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    for (const QString &path : {fifo, QStringLiteral("-")}) {
        QProcess waiting;
        // For "-" the difference from the run above is that closeWriteChannel() is not called, so
        // the program sees neither data nor an end.
        start(waiting, {"--query", "--stations", path, "--format", "nagios", "-t", "1"});
        const Run refused = finish(waiting);
        // finish() would kill a program that hung after 20 s and leave the code at -1, so a 3
        // shows that the limit of 1 s was kept by the program itself.
        QCOMPARE(refused.exitCode, 3);
        QVERIFY2(refused.out.startsWith("SOH UNKNOWN - ")
                     && refused.out.contains("gave no whole list of stations within the query's 1 s"),
                 refused.out.constData());
    }
#endif
}

void TestQuery::aStationListedTwiceIsAskedOnce()
{
    SKIP_UNDER_WINE_LOOPBACK();
    // Each of its places gets the one reply, under its own label.
    QUdpSocket station;
    QVERIFY(bindStation(station, 48));
    int requests = 0;
    // Counting in the handler also catches a second request that comes after the first has been
    // answered, which reading a single datagram would miss.
    connect(&station, &QUdpSocket::readyRead, &station, [&] {
        while (station.hasPendingDatagrams()) {
            const QNetworkDatagram request = station.receiveDatagram();
            ++requests;
            station.writeDatagram("SOH,KD70,12.5V", request.senderAddress(), quint16(request.senderPort()));
        }
    });
    QProcess query;
    start(query, {"--query", "--stations", "-", "--local-port", "0", "-t", "2", "--format", "nagios"});
    // Three places for one address, two of them under the same label, so sharing the reply and
    // keeping the labels apart are tested together.
    query.write("127.0.0.48 north\n127.0.0.48 south\n127.0.0.48 north\n");
    query.closeWriteChannel();
    const Run done = finish(query);
    QCOMPARE(done.exitCode, 0);
    const QStringList lines = QString::fromUtf8(done.out).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    // The repeated label gets "_2" at its end, so the two places do not run together in the
    // performance data.
    QVERIFY2(lines[0].contains(u"'north fields'=3 ") && lines[0].contains(u"'north fields_2'=3"), qPrintable(lines[0]));
    // The lines for people keep the label as it was given, so "north" is there twice without a
    // suffix.
    QCOMPARE(lines.filter(QStringLiteral("north: OK - 3 fields from 127.0.0.48")).size(), 2);
    QCOMPARE(lines.filter(QStringLiteral("south: OK - 3 fields from 127.0.0.48")).size(), 1);
    QCOMPARE(requests, 1);
}

// A core application is enough: the tests need an event loop for processes, sockets and timers,
// but no window system, so they can run on a machine without a display.
QTEST_GUILESS_MAIN(TestQuery)
#include "tst_query.moc"
