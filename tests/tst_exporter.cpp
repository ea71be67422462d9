/*
 * Calls the exporter's request, metrics, capacity and password code directly, then runs a whole
 * exporter inside the test process and talks HTTP to it. The later tests start a Prober and a
 * SohExporter, open client sockets from chosen loopback addresses and bind UDP sockets that play
 * the stations. Both ends are created in the test's own thread, so clients are served while the
 * test lets the event loop run, through qWaitFor, qWait or the QTRY macros. Answers are cut out of
 * the byte stream by Content-Length, and counters read back from /metrics confirm what happened.
 */
#include "basicauth.h"
#include "boundedtcpserver.h"
#include "capacity.h"
#include "exporterfiles.h"
#include "exportrequest.h"
#include "httpconnection.h"
#include "httprequest.h"
#include "probemetrics.h"
#include "prober.h"
#include "sohexporter.h"
#include "webconfig.h"
#include "wine.h"

#include "datagramsocket.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QProcess>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <crypt.h>

// The exporter's parts read alone (requests, metrics), then the exporter
// itself over loopback: HTTP in, probes out to stations played by sockets of
// the test on 127.0.0.6x, port 50000.
class TestExporter : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs these private slots in the order declared. A slot whose name ends in _data is
    // no test of its own: it fills the table of rows for the slot of the same name, which then
    // runs once for each row.
    void unknownUsersCostTheMost();
    void pagesBesideTheProbes();
    void failedProbeLogLine();
    void requests_data();
    void requests();
    void probeMetrics();
    void seriesStayBounded();
    void capacityByTheArithmetic();
    void labelValuesAreEscapedAndCut();
    void httpRequests_data();
    void httpRequests();
    void headsByTheRfc_data();
    void headsByTheRfc();
    void headsFoundWhereverReadsSplitThem();

    // Qt Test calls this pair around each test function, and around each row of a table, so no
    // exporter or counter is carried from one row to the next.
    void init();
    void cleanup();
    void probeOfAnAnsweringStation();
    void silentStationAfterEveryRetry();
    void probesOfOneStationShareARequest();
    void refusals_data();
    void refusals();
    void oversizedRequestsAreDropped_data();
    void oversizedRequestsAreDropped();
    void failedProbesSayWhy();
    void idleClientsLockNobodyOut();
    void aBusyClientMayTakeMoreThanItsShare();
    void busyHoldersLockNobodyOut();
    void answersGoingOutAreNeverThrownAway();
    void slowRequestsAreCut();
    void unfinishedHandshakesAreCut();
    void pipelinedAnswersComeInOrder();
    void answersByTheRfc();
    void connectionsCloseWhenAsked_data();
    void connectionsCloseWhenAsked();
    void onlyUsersWithTheirPasswordAreServed();
    void wrongPasswordsDelayNobody();
    void rulesOfTheWebConfiguration();
    void requestsKeepToTheMaximumRate();

private:
    // One HTTP answer cut out of the stream. A status of 0 means that none came whole in time, so
    // comparing with the wanted status also catches a timeout.
    struct Answer
    {
        int status = 0;
        QByteArray body;
        QByteArray head; // the status line and headers
    };
    // Sends one GET on a connection of its own, always from 127.0.0.1. Each extra header must end
    // with its own CRLF, as the text is put straight before the empty line that closes the head.
    Answer get(const QByteArray &target, const QByteArray &extraHeaders = QByteArray());
    // Must come before get() or any use of m_exporter->port(). An empty list of allowed stations
    // lets any station be probed, as most tests here rely on.
    void startExporter(int retries, const QStringList &allowed = {}, const ConnectionLimits &limits = {});
    // Reads count answers from client, in the order they come, or those
    // that came before it closed.
    static QList<Answer> readAnswers(QTcpSocket *client, int count);
    // A connection from the given loopback address, connected.
    static QTcpSocket *connectFrom(const char *address, quint16 port, QObject *parent);
    // How many of clients are still connected.
    static int connectedCount(const QList<QTcpSocket *> &clients);

    // Both are made by startExporter() and deleted by cleanup(). They stay null in tests that
    // never start an exporter.
    Prober *m_prober = nullptr;
    SohExporter *m_exporter = nullptr;
};

// Rows for requests(). In a row with status 200, an empty target stands for the metrics page and
// any other for a probe; in the refused rows the last two columns are fillers that are not
// compared.
void TestExporter::requests_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("scrapeTimeout");
    QTest::addColumn<int>("status"); // 200 for a probe or the metrics
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("limitMs");

    // With neither a timeout parameter nor a scrape timeout, the limit is 5 seconds.
    QTest::newRow("probe") << QByteArray("GET") << QByteArray("/probe?target=127.0.0.1") << QByteArray() << 200
                           << "127.0.0.1" << 5000;
    // Percent-decoding happens once: %3A becomes a colon and %25 the percent sign before the
    // interface name, giving fe80::1%eth0.
    QTest::newRow("encoded target") << QByteArray("GET") << QByteArray("/probe?target=fe80%3A%3A1%25eth0")
                                    << QByteArray() << 200 << "fe80::1%eth0" << 5000;
    // Half a second is kept back from the scraper's own timeout, so that the answer can arrive
    // before the scraper gives up: 10 s leaves 9500 ms.
    QTest::newRow("scrape timeout less a margin")
        << QByteArray("GET") << QByteArray("/probe?target=a") << QByteArray("10") << 200 << "a" << 9500;
    // The margin is taken from the scrape timeout alone; a timeout parameter counts in full, 2.5 s
    // being 2500 ms.
    QTest::newRow("timeout parameter") << QByteArray("GET") << QByteArray("/probe?target=a&timeout=2.5") << QByteArray()
                                       << 200 << "a" << 2500;
    // The smaller of the two wins: 30 s asked for, but 4 s less the half second leaves 3500 ms.
    QTest::newRow("parameter within the scrape's")
        << QByteArray("GET") << QByteArray("/probe?target=a&timeout=30") << QByteArray("4") << 200 << "a" << 3500;
    // Limits are held between 100 ms and 60000 ms rather than refused: 1 ms is raised to 100 here,
    // and 3600 s is lowered to 60000 in the next row.
    QTest::newRow("shortest limit") << QByteArray("HEAD") << QByteArray("/probe?target=a&timeout=0.001") << QByteArray()
                                    << 200 << "a" << 100;
    QTest::newRow("longest limit") << QByteArray("GET") << QByteArray("/probe?target=a&timeout=3600") << QByteArray()
                                   << 200 << "a" << 60000;
    QTest::newRow("metrics") << QByteArray("GET") << QByteArray("/metrics") << QByteArray() << 200 << "" << 0;
    QTest::newRow("no target") << QByteArray("GET") << QByteArray("/probe") << QByteArray() << 400 << "" << 0;
    QTest::newRow("empty target") << QByteArray("GET") << QByteArray("/probe?target=") << QByteArray() << 400 << ""
                                  << 0;
    QTest::newRow("two targets") << QByteArray("GET") << QByteArray("/probe?target=a&target=b") << QByteArray() << 400
                                 << "" << 0;
    // A name this long is a bad target (400), while the 100000 bytes of the next row are refused
    // for the length of the URL itself (414).
    QTest::newRow("target of 256") << QByteArray("GET") << "/probe?target=" + QByteArray(256, 'a') << QByteArray()
                                   << 400 << "" << 0;
    QTest::newRow("target of 100000") << QByteArray("GET") << "/probe?target=" + QByteArray(100000, 'a') << QByteArray()
                                      << 414 << "" << 0;
    QTest::newRow("bad timeout") << QByteArray("GET") << QByteArray("/probe?target=a&timeout=soon") << QByteArray()
                                 << 400 << "" << 0;
    QTest::newRow("negative timeout") << QByteArray("GET") << QByteArray("/probe?target=a&timeout=-1") << QByteArray()
                                      << 400 << "" << 0;
    // An unreadable scrape timeout fails the request; it does not fall back to the default of 5
    // seconds.
    QTest::newRow("bad scrape timeout") << QByteArray("GET") << QByteArray("/probe?target=a") << QByteArray("x") << 400
                                        << "" << 0;
    QTest::newRow("other path") << QByteArray("GET") << QByteArray("/index.html") << QByteArray() << 404 << "" << 0;
    QTest::newRow("POST") << QByteArray("POST") << QByteArray("/probe?target=a") << QByteArray() << 405 << "" << 0;
    QTest::newRow("GET of the reload") << QByteArray("GET") << QByteArray("/-/reload") << QByteArray() << 405 << ""
                                       << 0;
    // RFC 9110, 15.6.2: a method not known at all is 501, not 405.
    QTest::newRow("an unknown method") << QByteArray("BREW") << QByteArray("/metrics") << QByteArray() << 501 << ""
                                       << 0;
    // The request parser takes a path and query only. An absolute URL sent over HTTP is cut down
    // to its path earlier, by parseHttpRequest(), as headsByTheRfc() checks.
    QTest::newRow("absolute URL") << QByteArray("GET") << QByteArray("http://elsewhere/probe?target=a") << QByteArray()
                                  << 400 << "" << 0;
}

void TestExporter::unknownUsersCostTheMost()
{
    // Hashes of cost 4 and 6 (the cheapest bcrypt allows, and a little more).
    const auto hashOf = [](const char *password, const char *setting) {
        // crypt_r() wants its work area zeroed before the first use, and returns a pointer into
        // it. The QByteArray takes a copy, which outlives the area when the lambda returns.
        crypt_data data{};
        return QByteArray(crypt_r(password, setting, &data));
    };
    // A bcrypt setting is the scheme, the cost and 22 characters of salt. The cost is a power of
    // two: 04 means 16 rounds and 06 means 64, so the second hash takes about four times the work.
    const QByteArray cheap = hashOf("one", "$2b$04$abcdefghijklmnopqrstuu");
    const QByteArray dearer = hashOf("two", "$2b$06$abcdefghijklmnopqrstuu");
    QVERIFY(cheap.startsWith("$2b$04$") && dearer.startsWith("$2b$06$"));
    BasicAuth auth({{QStringLiteral("alice"), cheap}, {QStringLiteral("bob"), dearer}});
    // Whatever the table's order, an unknown user is checked at the highest cost.
    QVERIFY2(auth.unknownUserHash().startsWith("$2b$06$"), auth.unknownUserHash().constData());
    // Right and wrong are checked per user: mallory brings alice's password and alice brings
    // bob's, and both are refused although each password is good for somebody.
    QVERIFY(!auth.allows("Basic " + QByteArray("mallory:one").toBase64()));
    QVERIFY(!auth.allows("Basic " + QByteArray("alice:two").toBase64()));
    QVERIFY(auth.allows("Basic " + QByteArray("alice:one").toBase64()));
    QVERIFY(auth.allows("Basic " + QByteArray("bob:two").toBase64()));
}

void TestExporter::pagesBesideTheProbes()
{
    // What load balancers, Kubernetes and a person with a browser ask.
    QCOMPARE(parseExportRequest("GET", "/-/healthy", {}).kind, ExportRequest::Kind::Health);
    QCOMPARE(parseExportRequest("HEAD", "/-/ready", {}).kind, ExportRequest::Kind::Health);
    QCOMPARE(parseExportRequest("GET", "/", {}).kind, ExportRequest::Kind::LandingPage);
    QCOMPARE(parseExportRequest("POST", "/-/healthy", {}).status, 405);
    // A reload changes what is in force: asked with POST (or PUT), never a GET.
    QCOMPARE(parseExportRequest("POST", "/-/reload", {}).kind, ExportRequest::Kind::Reload);
    QCOMPARE(parseExportRequest("PUT", "/-/reload", {}).kind, ExportRequest::Kind::Reload);
    QCOMPARE(parseExportRequest("GET", "/-/reload", {}).status, 405);
}

// Runs one row of requests_data() through parseExportRequest(), with no socket involved.
void TestExporter::requests()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, scrapeTimeout);
    QFETCH(int, status);
    QFETCH(QString, target);
    QFETCH(int, limitMs);
    const ExportRequest request = parseExportRequest(method, url, scrapeTimeout);
    // A refused request must carry a reason for the client. The return ends the row here, since
    // target and limit mean nothing for an error.
    if (status != 200) {
        QCOMPARE(request.kind, ExportRequest::Kind::Error);
        QCOMPARE(request.status, status);
        QVERIFY(!request.reason.isEmpty());
        // Both sides are booleans: the list of allowed methods must be filled for a 405 and empty
        // for any other error, because that status has to say which methods would do.
        QCOMPARE(request.allow.isEmpty(), status != 405);
        return;
    }
    QCOMPARE(request.kind, target.isEmpty() ? ExportRequest::Kind::Metrics : ExportRequest::Kind::Probe);
    QCOMPARE(request.target, target);
    QCOMPARE(request.limit.count(), limitMs);
}

// The log line must stay one line of key=value pairs whatever the target holds, so that a name
// sent by a client can neither end its quotes nor start a new line.
void TestExporter::failedProbeLogLine()
{
    ProbeOutcome silent;
    silent.failure = QString::fromLatin1(kNoReplyFailure);
    silent.reason = QStringLiteral("no reply from \"a\" after 2 requests");
    // The target is st"a\tion and a line feed. The quote and the backslash each gain a backslash,
    // and the line feed is written as \x0a; the letter t after the backslash is plain text, not a
    // tab.
    QCOMPARE(formatProbeFailureLog(QStringLiteral("st\"a\\tion\n"), silent, 0.5),
             QByteArray("level=warn msg=\"probe failed\" target=\"st\\\"a\\\\tion\\x0a\" reason=no_reply "
                        "duration_seconds=0.5 detail=\"no reply from \\\"a\\\" after 2 requests\"\n"));
}

void TestExporter::probeMetrics()
{
    ProbeOutcome reply;
    reply.answered = true;
    reply.seconds = 0.25;
    reply.requests = 2;
    // Eight fields, one of them empty. Labels count from 1, so the entry at index 2, 12.77V, is
    // field 3.
    reply.fields = QStringList{"", "KD70", "12.77V", "-3.5", "GPS LOCK", "2026-12-16T03:00:00Z", "12:30", "UP 86401s"};
    // The second list picks the fields shown as text, by index from 0: 1 and 4 are KD70 and GPS
    // LOCK, labelled field 2 and field 5. The names cover the first three fields, so field 5 has
    // no name label.
    const QByteArray text = formatProbeMetrics(reply, FieldSeries{{"kind", "id", "battery"}, {1, 4}});
    // A number followed by a unit counts as a value, 12.77V giving 12.77, whereas UP 86401s starts
    // with letters and gives none.
    for (const char *line :
         {"soh_up 1\n", "soh_requests 2\n", "soh_reply_duration_seconds 0.25\n", "soh_fields 8\n",
          "soh_field_value{field=\"3\",name=\"battery\"} 12.77\n", "soh_field_value{field=\"4\"} -3.5\n",
          "soh_field_info{field=\"2\",name=\"id\",value=\"KD70\"} 1\n",
          "soh_field_info{field=\"5\",value=\"GPS LOCK\"} 1\n", "# TYPE soh_field_value gauge\n"})
        QVERIFY2(text.contains(line), qPrintable(QString::fromUtf8(text) + "\nlacks " + line));
    // Only the fields asked for give their text; a date or a time is no number.
    for (const char *absent : {"field=\"1\"", "field=\"6\"", "field=\"7\"", "86401"})
        QVERIFY2(!text.contains(absent), qPrintable(QString::fromUtf8(text) + "\nhas " + absent));

    // A probe that was never answered still reports soh_up and the number of requests, but leaves
    // out the field count and the reply time, rather than giving a zero that could be read as
    // measured.
    ProbeOutcome none;
    none.requests = 3;
    const QByteArray silent = formatProbeMetrics(none, {});
    QVERIFY(silent.contains("soh_up 0\n") && silent.contains("soh_requests 3\n"));
    QVERIFY(!silent.contains("soh_fields") && !silent.contains("soh_reply_duration_seconds"));
    // The sample is the third line of the text, so index 2. Should there be fewer lines, value()
    // gives an empty array and the comparison fails without reading out of range.
    QCOMPARE(formatProbeDuration(1.5).split('\n').value(2), QByteArray("soh_probe_duration_seconds 1.5"));
    QCOMPARE(formatProbeTimeout(9.5).split('\n').value(2), QByteArray("soh_probe_timeout_seconds 9.5"));
}

void TestExporter::seriesStayBounded()
{
    // The same station, its uptime and clock moving on: the same series on
    // every scrape, and only the values change.
    const auto seriesOf = [](const QByteArray &text) {
        // Reduces the metrics text to its series: the name with its labels, without the value.
        QStringList series;
        for (const QByteArray &line : text.split('\n')) {
            // The cut is made at the last space because label values may hold spaces themselves,
            // as in value="GPS LOCK". Lines starting with # are comments of the format and no
            // series.
            if (!line.isEmpty() && !line.startsWith('#'))
                series.append(QString::fromUtf8(line.left(line.lastIndexOf(' '))));
        }
        return series;
    };
    // Only index 1, the station's name, is shown as text. Showing the time or the uptime that way
    // would make a new series at each scrape, as their text becomes a label value.
    const FieldSeries shown{{"", "station", "seq", "time", "battery", "uptime"}, {1}};
    ProbeOutcome first;
    first.answered = true;
    first.fields = QStringList{"", "KD70", "7", "2026-12-16T03:00:00Z", "12.7V", "UP 86401s"};
    ProbeOutcome later = first;
    // Sequence number, time, battery and uptime all differ from the first reply. The number 7
    // turning into 8 changes a value and not a label, so the two lists must still be equal.
    later.fields = QStringList{"", "KD70", "8", "2026-12-16T03:00:15Z", "12.6V", "UP 86416s"};
    QCOMPARE(seriesOf(formatProbeMetrics(later, shown)), seriesOf(formatProbeMetrics(first, shown)));

    // The largest reply a datagram holds: 32,752 fields, numbers and texts.
    ProbeOutcome huge;
    huge.answered = true;
    // Odd indexes hold a number and even ones a text, so half of any even-sized run from the start
    // is numeric.
    for (int i = 0; i < 32752; ++i)
        huge.fields.append(i % 2 ? QStringLiteral("1") : QStringLiteral("x"));
    // The indexes asked for as text are all even, where the fields are x, so each of the three
    // must give one soh_field_info.
    const QByteArray body = formatProbeMetrics(huge, FieldSeries{{}, {0, 2, 4}});
    QVERIFY2(body.size() < 1024 * 1024, qPrintable(QString::number(body.size())));
    QVERIFY(body.contains("soh_fields 32752\n"));
    // Value series stop after the first kMaxFieldSeries fields, of which half are numbers, while
    // soh_fields above still tells the full 32752.
    QCOMPARE(body.count("soh_field_value{"), kMaxFieldSeries / 2);
    QCOMPARE(body.count("soh_field_info{"), 3);
}

void TestExporter::capacityByTheArithmetic()
{
    // connections = stations x timeout / interval; requests a second =
    // stations / interval x (1 + retries), for silent stations.
    const Capacity defaults{2048, 1000, 0};
    // The members are connections, requests a second and retries. At 1000 a second, 15 seconds
    // have room for 15000 stations that answer the first request.
    QCOMPARE(defaults.answering(15), 15000);
    // A silent station holds its connection for the whole limit, which is the timeout of 10 s less
    // half a second. 2048 x 15 / 9.5 is 3233.7, rounded down; the rate alone would allow 15000,
    // and the lower figure counts.
    QCOMPARE(defaults.silent(15, 10), 3233); // by the connections: 2048 x 15 / 9.5
    // With 16384 connections the same sum gives about 25869, so the rate becomes the bound: two
    // retries mean three requests for each silent station.
    const Capacity retrying{16384, 1000, 2};
    QCOMPARE(retrying.silent(15, 10), 5000); // by the rate: 1000 x 15 / 3
    // 256 descriptors are held back from the limit on open files: 8192 - 256 = 7936, and 1024 -
    // 256 = 768.
    QCOMPARE(connectionsForOpenFiles(8192), 7936);
    QCOMPARE(connectionsForOpenFiles(1024), 768);
    // Taking 256 from 100 would go below zero, so the result has a floor of 64; the next line
    // shows the ceiling of 16384.
    QCOMPARE(connectionsForOpenFiles(100), 64);
    QCOMPARE(connectionsForOpenFiles(1 << 20), 16384);
    QVERIFY2(defaults.said().startsWith(u"2,048 connections and --max-rate 1000 serve about 15,000 stations"),
             qPrintable(defaults.said()));
}

void TestExporter::labelValuesAreEscapedAndCut()
{
    // Raw strings are avoided, so count the escapes twice: a single backslash comes out as two, a
    // quote gains a backslash, and a real line feed turns into a backslash and the letter n.
    QCOMPARE(escapeLabelValue(u"a\\b\"c\nd"_qs), u"a\\\\b\\\"c\\nd");
    ProbeOutcome reply;
    reply.answered = true;
    // The text runs 50 characters over the limit and ends in a quote and a brace. Both lie beyond
    // the cut, so the label must close right after kMaxLabelText letters.
    reply.fields = QStringList{QString(kMaxLabelText + 50, u'x') + QStringLiteral("\"}")};
    const QByteArray text = formatProbeMetrics(reply, FieldSeries{{}, {0}});
    QVERIFY(text.contains("value=\"" + QByteArray(kMaxLabelText, 'x') + "\"} 1\n"));
}

// Rows for httpRequests(). In the bad rows keepAlive and consumed are fillers, as that test
// returns before it compares them.
void TestExporter::httpRequests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("state"); // HttpParse::State
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<int>("consumed");
    // The states go into the table as int, which QTest can store and print without the enumeration
    // being registered as a type of its own.
    const auto complete = int(HttpParse::State::Complete);
    const auto incomplete = int(HttpParse::State::Incomplete);
    const auto bad = int(HttpParse::State::Bad);
    const QByteArray get = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    QTest::newRow("HTTP/1.1") << get << complete << 0 << true << int(get.size());
    // The consumed count covers the first head alone, which is what lets a connection find where
    // the next pipelined request begins.
    QTest::newRow("two pipelined: the first") << get + get << complete << 0 << true << int(get.size());
    // Lines may end in LF without CR: 14 characters and an LF, 7 and an LF, then the empty line's
    // LF, 24 in all.
    QTest::newRow("bare LF") << QByteArray("GET / HTTP/1.1\nHost: x\n\n") << complete << 0 << true << 24;
    // Empty lines before the request line are skipped but still count as consumed, hence the 2
    // added for one CRLF.
    QTest::newRow("empty lines first") << "\r\n" + get << complete << 0 << true << int(get.size() + 2);
    QTest::newRow("Connection: close") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nConnection: Close\r\n\r\n")
                                       << complete << 0 << false << 46;
    // Version 1.0 closes after the answer unless the client asks for keep-alive, the reverse of
    // 1.1.
    QTest::newRow("HTTP/1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << complete << 0 << false << 18;
    QTest::newRow("HTTP/1.0 keep-alive") << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << complete
                                         << 0 << true << 42;
    // Nothing is consumed from a head that has not ended, so its bytes stay in the buffer until
    // more come.
    QTest::newRow("half a head") << QByteArray("GET / HTTP/1.1\r\nHost:") << incomplete << 0 << true << 0;
    // There is no empty line in these bytes. The head is refused for its length alone, which keeps
    // a client from growing the buffer without end.
    QTest::newRow("head too long") << "GET / HTTP/1.1\r\nX: " + QByteArray(kMaxRequestHead, 'x') << bad << 431 << true
                                   << 0;
    QTest::newRow("HTTP/2") << QByteArray("GET / HTTP/2.0\r\n\r\n") << bad << 505 << true << 0;
    QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << bad << 400 << true << 0;
    // Requests with a body are refused, by Content-Length or by Transfer-Encoding. Otherwise the
    // bytes of the body would be taken for the next request on the connection.
    QTest::newRow("a body") << QByteArray("GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello") << bad << 400 << true
                            << 0;
    QTest::newRow("chunked") << QByteArray("GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") << bad << 400 << true
                             << 0;
    QTest::newRow("folded header") << QByteArray("GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n") << bad << 400 << true << 0;
    QTest::newRow("space before colon") << QByteArray("GET / HTTP/1.1\r\nHost : x\r\n\r\n") << bad << 400 << true << 0;
}

// Rows for headsByTheRfc(): a status of 0 means the head is read whole, and then the target must
// match; otherwise the head must be refused with that status.
void TestExporter::headsByTheRfc_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");        // 0: read whole
    QTest::addColumn<QByteArray>("target"); // as the exporter takes it
    // RFC 9112, 3.2: one Host in HTTP/1.1, never two.
    QTest::newRow("HTTP/1.1 without Host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 400 << QByteArray();
    QTest::newRow("two Host fields") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n") << 400
                                     << QByteArray();
    QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET / HTTP/1.0\r\n\r\n") << 0 << QByteArray("/");
    // 3.2.2: the absolute form MUST be accepted.
    QTest::newRow("absolute form") << QByteArray("GET http://exporter:9116/metrics?a=1 HTTP/1.1\r\nHost: x\r\n\r\n")
                                   << 0 << QByteArray("/metrics?a=1");
    QTest::newRow("absolute form, no path")
        << QByteArray("GET HTTP://exporter HTTP/1.1\r\nHost: x\r\n\r\n") << 0 << QByteArray("/");
    // RFC 9110, 5.5 and 5.1: no CR or NUL in a value; names are tokens.
    QTest::newRow("bare CR in a value") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nX: a\rb\r\n\r\n") << 400
                                        << QByteArray();
    QTest::newRow("NUL in a value") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nX: a\0b\r\n\r\n", 35) << 400
                                    << QByteArray();
    QTest::newRow("a name that is no token")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nX(y): 1\r\n\r\n") << 400 << QByteArray();
    QTest::newRow("a method that is no token")
        << QByteArray("G(T / HTTP/1.1\r\nHost: x\r\n\r\n") << 400 << QByteArray();
    // RFC 9112, 2.3: a later minor version is served as the latest spoken.
    QTest::newRow("HTTP/1.2") << QByteArray("GET / HTTP/1.2\r\nHost: x\r\n\r\n") << 0 << QByteArray("/");
    // An unknown major version is refused as unsupported (505), while a version that cannot be
    // read at all is a malformed request (400), as the next row shows.
    QTest::newRow("HTTP/3.0") << QByteArray("GET / HTTP/3.0\r\nHost: x\r\n\r\n") << 505 << QByteArray();
    QTest::newRow("not a version") << QByteArray("GET / HTTP/1.1x\r\nHost: x\r\n\r\n") << 400 << QByteArray();
}

void TestExporter::headsByTheRfc()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(QByteArray, target);
    const HttpParse parse = parseHttpRequest(bytes);
    if (status != 0) {
        QCOMPARE(int(parse.state), int(HttpParse::State::Bad));
        QCOMPARE(parse.status, status);
        return;
    }
    QCOMPARE(int(parse.state), int(HttpParse::State::Complete));
    QCOMPARE(parse.request.target, target);
    // No row here has a Connection header, so the version alone decides: keep-alive for 1.1 and
    // later, close for 1.0.
    QVERIFY(parse.request.keepAlive == !bytes.contains("HTTP/1.0"));
}

void TestExporter::headsFoundWhereverReadsSplitThem()
{
    // A head that comes in pieces is found as if it came whole, the
    // parser taking up each time where it stopped.
    for (const QByteArray &head : {QByteArray("\r\nGET /metrics HTTP/1.1\r\nHost: x\r\nX: y\r\n\r\n"),
                                   QByteArray("GET / HTTP/1.1\nHost: x\n\n")}) {
        const HttpParse whole = parseHttpRequest(head);
        QCOMPARE(int(whole.state), int(HttpParse::State::Complete));
        // Each cut between two bytes is tried, from one byte up to one short of the whole,
        // including those inside a CRLF and inside the empty line that ends the head.
        for (qsizetype split = 1; split < head.size(); ++split) {
            QByteArray buffer = head.first(split);
            const HttpParse first = parseHttpRequest(buffer);
            QCOMPARE(int(first.state), int(HttpParse::State::Incomplete));
            QVERIFY(first.scanned <= buffer.size());
            // The caller drops what the parser consumed, such as empty lines before the request,
            // and appends what came later, as a connection does with its buffer.
            buffer.remove(0, first.consumed);
            buffer += head.sliced(split);
            // scanned counts from the old front of the buffer, so it must shrink by what was
            // removed: had 2 bytes been consumed and 10 scanned, the search would go on at 8.
            // Passing 10 could step over the end of the head.
            const HttpParse rest = parseHttpRequest(buffer, first.scanned - first.consumed);
            QCOMPARE(int(rest.state), int(HttpParse::State::Complete));
            // Whether empty lines are consumed in the first call or in the second, the two counts
            // together must equal those of the whole head.
            QCOMPARE(rest.consumed + first.consumed, whole.consumed);
            QCOMPARE(rest.request.target, whole.request.target);
        }
    }
}

void TestExporter::httpRequests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    QFETCH(int, status);
    QFETCH(bool, keepAlive);
    QFETCH(int, consumed);
    const HttpParse parse = parseHttpRequest(bytes);
    QCOMPARE(int(parse.state), state);
    QCOMPARE(parse.status, status);
    // For a refused head, only the status and a reason for the client matter; how many bytes it
    // consumed is not checked.
    if (parse.state == HttpParse::State::Bad) {
        QVERIFY(!parse.reason.isEmpty());
        return;
    }
    // Compared for incomplete heads too, where it must be 0 in these rows; keepAlive has a meaning
    // only once the head is complete.
    QCOMPARE(parse.consumed, consumed);
    if (parse.state == HttpParse::State::Complete)
        QCOMPARE(parse.request.keepAlive, keepAlive);
}

// Clears the pointers that the last cleanup() left dangling. Without it, a test that starts no
// exporter would have cleanup() delete the same objects again.
void TestExporter::init()
{
    m_prober = nullptr;
    m_exporter = nullptr;
}

// Runs after a failed test as well, which matters because a failing QVERIFY or QCOMPARE returns
// from the test at once. Deleting a null pointer does nothing, so tests without an exporter need
// no special case.
void TestExporter::cleanup()
{
    // The exporter goes first, as it was given a pointer to the prober.
    delete m_exporter;
    delete m_prober;
}

// Binds the prober, builds the exporter over it and listens on a free port of 127.0.0.1. The
// replies' first two fields are named kind and id, and only the second is shown as text, which is
// why the tests look for field="2" with the name id.
void TestExporter::startExporter(int retries, const QStringList &allowed, const ConnectionLimits &limits)
{
    m_prober = new Prober(retries);
    QVERIFY(!m_prober->bind(0).failed());
    m_exporter = new SohExporter(m_prober, FieldSeries{{"kind", "id"}, {1}}, limits);
    m_exporter->setAllowedStations(allowed);
    QString error;
    // Port 0 lets the system choose a free one, so that runs side by side do not collide; clients
    // must ask m_exporter->port().
    QVERIFY2(m_exporter->listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
}

// Writes the request, then collects bytes until the head and a body of the announced length are
// there. The exporter keeps the connection open after answering, so waiting for it to close would
// not tell when the answer ends.
TestExporter::Answer TestExporter::get(const QByteArray &target, const QByteArray &extraHeaders)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_exporter->port());
    // Blocking here is harmless: the system completes the TCP handshake for a listening socket
    // even before the exporter has accepted the connection.
    if (!client.waitForConnected(5000))
        return {};
    client.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
    QByteArray received;
    Answer answer;
    // Waits with the event loop running, which the exporter and the test's stations need for their
    // work. Called again and again, the lambda adds what has come since the last time.
    const bool complete = QTest::qWaitFor(
        [&] {
            received += client.readAll();
            const qsizetype end = received.indexOf("\r\n\r\n");
            if (end < 0)
                return false;
            const qsizetype at = received.indexOf("Content-Length: ");
            // 16 is the length of "Content-Length: ", so the number runs from there to the end of
            // its line.
            const qsizetype length = received.mid(at + 16, received.indexOf("\r\n", at) - at - 16).toLongLong();
            if (received.size() < end + 4 + length)
                return false;
            // In "HTTP/1.1 200 OK" the status takes the three characters from position 9.
            answer.status = received.mid(9, 3).toInt();
            answer.body = received.mid(end + 4, length);
            // The CRLF of the last header is kept, so a test can look for a header with a line
            // break on both sides wherever it stands in the head.
            answer.head = received.left(end + 2);
            return true;
        },
        10000);
    return complete ? answer : Answer{};
}

void TestExporter::probeOfAnAnsweringStation()
{
    QUdpSocket station;
    QVERIFY(station.bind(QHostAddress(QStringLiteral("127.0.0.61")), 50000));
    connect(&station, &QUdpSocket::readyRead, &station, [&station] {
        // Reads until none is left, since readyRead is not emitted again for later datagrams while
        // earlier ones wait.
        while (station.hasPendingDatagrams()) {
            const QNetworkDatagram request = station.receiveDatagram();
            // Replies to the address and port the request came from. Other payloads get no reply,
            // so a wrong request would show as a failed probe.
            if (request.data() == "VELKAR_SOH")
                station.writeDatagram("SOH,KD70,12.5V,OK", request.senderAddress(), quint16(request.senderPort()));
        }
    });
    startExporter(0);
    // The reply's four fields give soh_fields 4. With no timeout named, the limit shown is the
    // default of 5, and 12.5V appears without a name because only two fields are named.
    const Answer answer = get("/probe?target=127.0.0.61");
    QCOMPARE(answer.status, 200);
    for (const char *line :
         {"soh_up 1\n", "soh_requests 1\n", "soh_fields 4\n", "soh_probe_duration_seconds ",
          "soh_probe_timeout_seconds 5\n", "soh_field_info{field=\"2\",name=\"id\",value=\"KD70\"} 1\n",
          "soh_field_value{field=\"3\"} 12.5\n"})
        QVERIFY2(answer.body.contains(line), answer.body.constData());

    const Answer metrics = get("/metrics");
    QCOMPARE(metrics.status, 200);
    QVERIFY2(metrics.body.contains(QStringLiteral("soh_exporter_build_info{version=\"%1\",qt=\"%2\"} 1\n")
                                       .arg(QStringLiteral(PEERA_VERSION), QString::fromLatin1(qVersion()))
                                       .toUtf8()),
             metrics.body.constData());
    // The line break put before each name pins it to the start of a line, so that a mention in a #
    // line does not count as the sample.
    for (const char *name : {"soh_exporter_connections_open ", "soh_exporter_connections_max 2048\n",
                             "soh_exporter_connections_accepted_total ", "soh_exporter_connections_refused_total 0\n",
                             "soh_exporter_connections_dropped_total "})
        QVERIFY2(metrics.body.contains(QByteArray("\n") + name), name);
    for (const char *name : {"process_cpu_seconds_total ", "process_start_time_seconds ",
                             "process_resident_memory_bytes ", "process_open_fds ", "process_max_fds "})
        QVERIFY2(metrics.body.contains(QByteArray("\n") + name), name);
    for (const char *page : {"/-/healthy", "/-/ready"}) {
        const Answer health = get(page);
        QCOMPARE(health.status, 200);
        QCOMPARE(health.body, QByteArray("OK\n"));
    }
    const Answer landing = get("/");
    QCOMPARE(landing.status, 200);
    QVERIFY2(landing.body.contains("<a href=\"metrics\">") && landing.body.contains("<form action=\"probe\""),
             landing.body.constData());
    // These figures are from the page fetched right after the probe: one probe, one reply, none
    // still running. The health and landing pages asked since are not in it.
    QVERIFY2(metrics.body.contains("soh_exporter_probes_total 1\n")
                 && metrics.body.contains("soh_exporter_replies_total 1\n")
                 && metrics.body.contains("soh_exporter_probes_running 0\n"),
             metrics.body.constData());
}

void TestExporter::silentStationAfterEveryRetry()
{
    QUdpSocket station;
    QVERIFY(station.bind(QHostAddress(QStringLiteral("127.0.0.62")), 50000));
    startExporter(2);
    // The limit of 0.6 s covers the first request and both retries together. Silence is still a
    // good scrape for HTTP: status 200, with soh_up 0 in the body.
    const Answer answer = get("/probe?target=127.0.0.62&timeout=0.6");
    QCOMPARE(answer.status, 200);
    QVERIFY2(answer.body.contains("soh_up 0\n") && answer.body.contains("soh_requests 3\n"), answer.body.constData());
    int requests = 0;
    // The station never read during the probe, so its datagrams waited in the socket and can be
    // counted now: one request and two retries.
    while (station.hasPendingDatagrams()) {
        QCOMPARE(station.receiveDatagram().data(), QByteArray("VELKAR_SOH"));
        ++requests;
    }
    QCOMPARE(requests, 3);
    const Answer metrics = get("/metrics");
    QVERIFY2(metrics.body.contains("soh_exporter_timeouts_total 1\n"), metrics.body.constData());
}

void TestExporter::probesOfOneStationShareARequest()
{
    // A station that answers a moment after it is asked: three probes made
    // meanwhile go out as one request and all get its reply.
    QUdpSocket station;
    QVERIFY(station.bind(QHostAddress(QStringLiteral("127.0.0.63")), 50000));
    int requests = 0;
    connect(&station, &QUdpSocket::readyRead, &station, [&] {
        while (station.hasPendingDatagrams()) {
            const QNetworkDatagram request = station.receiveDatagram();
            ++requests;
            // The request is captured by copy, as the loop's variable is gone when the timer
            // fires. 300 ms leave time for all three probes to arrive before the reply.
            QTimer::singleShot(300, &station, [&station, request] {
                station.writeDatagram("SOH,KD70", request.senderAddress(), quint16(request.senderPort()));
            });
        }
    });
    startExporter(0);
    QList<QTcpSocket *> clients;
    // The requests go out on three connections with nothing read in between. Using get() here
    // would finish one probe before the next began, and nothing would be shared.
    for (int i = 0; i < 3; ++i) {
        auto *client = new QTcpSocket(this);
        client->connectToHost(QHostAddress::LocalHost, m_exporter->port());
        QVERIFY(client->waitForConnected(5000));
        client->write("GET /probe?target=127.0.0.63 HTTP/1.1\r\nHost: x\r\n\r\n");
        clients.append(client);
    }
    for (QTcpSocket *client : clients) {
        QByteArray body;
        QVERIFY(QTest::qWaitFor(
            [&] {
                body += client->readAll();
                return body.contains("soh_field_info{field=\"2\",name=\"id\",value=\"KD70\"} 1\n");
            },
            5000));
        // Each client sees the full reply and a request count of 1, the count of the shared
        // request and not a share of it.
        QVERIFY2(body.contains("soh_up 1\n") && body.contains("soh_requests 1\n"), body.constData());
        delete client;
    }
    QCOMPARE(requests, 1);
}

void TestExporter::refusals_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("said");
    // Rows for refusals(): a station missing from the list is forbidden (403), while broadcast and
    // multicast addresses are refused as bad (400) even when listed.
    QTest::newRow("not listed") << QByteArray("/probe?target=127.0.0.9") << 403 << QByteArray("not among");
    QTest::newRow("broadcast, listed") << QByteArray("/probe?target=255.255.255.255") << 400 << QByteArray("broadcast");
    QTest::newRow("multicast, listed") << QByteArray("/probe?target=224.0.0.1") << 400 << QByteArray("multicast");
    QTest::newRow("nothing there") << QByteArray("/index.html") << 404 << QByteArray("/probe?target=STATION");
    // Interface names differ by case: another link, not the one listed.
    QTest::newRow("listed address, interface in other case")
        << QByteArray("/probe?target=FE80::1%25LO") << 403 << QByteArray("not among");
}

void TestExporter::refusals()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, said);
    // The broadcast and multicast addresses are listed on purpose, so that their refusal cannot
    // come from the list.
    startExporter(0, QStringList{"127.0.0.61", "255.255.255.255", "224.0.0.1", "fe80::1%lo"});
    const Answer answer = get(target);
    QCOMPARE(answer.status, status);
    QVERIFY2(answer.body.contains(said), answer.body.constData());
    // The exporter is new for each row, so the counters start from zero and exact values can be
    // expected. A refused probe counts both as a probe and as refused.
    const QByteArray metrics = get("/metrics").body;
    if (status == 404) // not a probe: counted on its own
        QVERIFY2(metrics.contains("soh_exporter_bad_requests_total 1\n") && metrics.contains("probes_total 0\n"),
                 metrics.constData());
    else
        QVERIFY2(metrics.contains("soh_exporter_refused_total 1\n") && metrics.contains("probes_total 1\n"),
                 metrics.constData());
}

void TestExporter::oversizedRequestsAreDropped_data()
{
    QTest::addColumn<QByteArray>("request");
    // Each request is far larger than a head may be or announces a body, so none can be read as a
    // good one.
    QTest::newRow("URL of a megabyte") << "GET /probe?target=" + QByteArray(1 << 20, 'a') + " HTTP/1.1\r\n\r\n";
    QTest::newRow("header of a megabyte") << "GET /metrics HTTP/1.1\r\nX: " + QByteArray(1 << 20, 'b') + "\r\n\r\n";
    QTest::newRow("body of a megabyte") << "POST /metrics HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n"
            + QByteArray(1 << 20, 'c');
    QTest::newRow("garbage") << QByteArray(64 * 1024, '\x01');
}

void TestExporter::oversizedRequestsAreDropped()
{
    // More than a request's worth, unanswered: the connection is closed
    // before it is all read, and the exporter serves the next client.
    QFETCH(QByteArray, request);
    startExporter(0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_exporter->port());
    QVERIFY(client.waitForConnected(5000));
    // write() only queues the bytes; they leave while the QTRY macro below runs the event loop,
    // which is also when the exporter reads and closes.
    client.write(request);
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 5000);
    const Answer metrics = get("/metrics");
    QCOMPARE(metrics.status, 200);
}

void TestExporter::failedProbesSayWhy()
{
    SKIP_UNDER_WINE_LOOPBACK();
    QUdpSocket silent;
    QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.64")), 50000));
    startExporter(0);

    // A silent station, and its log with ?debug=true.
    const Answer quiet = get("/probe?target=127.0.0.64&timeout=0.3&debug=true");
    QCOMPARE(quiet.status, 200);
    for (const char *said : {"Probe log:\n", "request 1 sent", "no reply within the probe's limit",
                             "soh_probe_failed{reason=\"no_reply\"} 1\n", "soh_probe_duration_seconds "})
        QVERIFY2(quiet.body.contains(said), quiet.body.constData());

    // A datagram the system will not send: a link-local address with no such
    // address on the loopback interface.
    const QString loopback = QNetworkInterface::interfaceNameFromIndex(1);
    // Without a name for interface 1 this step is left out, and the total expected further down
    // drops from 4 to 3.
    if (!loopback.isEmpty()) {
        const Answer refused = get("/probe?target=fe80::1%25" + loopback.toLatin1());
        QVERIFY2(refused.body.contains("soh_probe_failed{reason=\"send_refused\"} 1\n"), refused.body.constData());
    }

    // A client that leaves before its answer is counted all the same.
    {
        // The inner block closes the socket at its end. The wait for running() to reach 1 makes
        // sure that the probe had started by then, or there would be no probe left behind to
        // count.
        QTcpSocket leaving;
        leaving.connectToHost(QHostAddress::LocalHost, m_exporter->port());
        QVERIFY(leaving.waitForConnected(5000));
        leaving.write("GET /probe?target=127.0.0.64&timeout=0.2 HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(leaving.waitForBytesWritten(5000));
        QTRY_COMPARE_WITH_TIMEOUT(m_prober->running(), 1, 5000); // its probe is under way
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_prober->running(), 0, 5000); // and over, its limit up
    get("/probe?target=255.255.255.255");                    // refused
    const QByteArray metrics = get("/metrics").body;
    // Finds "name value" at the start of a line. at is the position of the line break before it,
    // so the value begins length + 2 further on, past that break, the name and the space. The
    // space also keeps a longer name with the same start from matching; a missing name gives -1.
    const auto count = [&metrics](const char *name) {
        const qsizetype at = metrics.indexOf(QByteArray("\n") + name + ' ');
        const auto length = qsizetype(qstrlen(name));
        return at < 0 ? -1 : metrics.mid(at + length + 2, metrics.indexOf('\n', at + 1) - at - length - 2).toLongLong();
    };
    const qint64 probes = count("soh_exporter_probes_total");
    // The silent station, the link-local address, the client that left and the broadcast address
    // make four.
    QCOMPARE(probes, loopback.isEmpty() ? 3 : 4);
    // The silent station's probe and the one whose client had gone; the refused and the unsent
    // ones are counted elsewhere.
    QCOMPARE(count("soh_exporter_timeouts_total"), 2);
    // Each probe must end in exactly one of these four: here no reply, two timeouts, one refusal
    // and one failure, 0 + 2 + 1 + 1 = 4.
    QCOMPARE(probes,
             count("soh_exporter_replies_total") + count("soh_exporter_timeouts_total")
                 + count("soh_exporter_refused_total") + count("soh_exporter_failures_total"));
}

// Reads the state the sockets know of. A close by the exporter shows only after the event loop has
// run, so callers wait first.
int TestExporter::connectedCount(const QList<QTcpSocket *> &clients)
{
    return int(std::count_if(clients.begin(), clients.end(),
                             [](QTcpSocket *client) { return client->state() == QAbstractSocket::ConnectedState; }));
}

// Connections are shared out by client address, so one test can play several clients by binding
// each socket to another 127.x address before connecting. The parent owns the socket.
QTcpSocket *TestExporter::connectFrom(const char *address, quint16 port, QObject *parent)
{
    auto *client = new QTcpSocket(parent);
    client->bind(QHostAddress(QString::fromLatin1(address)), 0);
    client->connectToHost(QHostAddress::LocalHost, port);
    // Returns once the system has made the connection, which may be before the exporter has
    // accepted it or closed it again for want of room.
    client->waitForConnected(5000);
    return client;
}

void TestExporter::idleClientsLockNobodyOut()
{
    SKIP_UNDER_WINE_LOOPBACK();
    ConnectionLimits limits;
    // Three clients with a share of 4 each fill the 12 places exactly, so the next newcomer finds
    // none free.
    limits.total = 12;
    limits.perClient = 4;
    limits.settling = std::chrono::milliseconds(0);
    startExporter(0, {}, limits);
    // Parent of the test's sockets: it closes them when the test returns, also on a failed check,
    // and so before cleanup() deletes the exporter.
    QObject owner;
    const auto open = [&](const char *address, int count) {
        QList<QTcpSocket *> clients;
        for (int i = 0; i < count; ++i)
            clients.append(connectFrom(address, m_exporter->port(), &owner));
        return clients;
    };
    const auto stillOpen = &TestExporter::connectedCount;
    // Connections the exporter closes are closed for good: each count only
    // falls, and is waited for until it is the one expected.
    const auto openComes = [&](const QList<QTcpSocket *> &clients, int expected) {
        return QTest::qWaitFor([&] { return stillOpen(clients) == expected; }, 5000);
    };
    // One client holding idle connections gets its share, no more.
    const QList<QTcpSocket *> greedy = open("127.0.0.101", 6);
    QVERIFY(openComes(greedy, 4));
    // Two more fill the rest; the next newcomer takes the place of the
    // connection idle the longest, and is answered.
    const QList<QTcpSocket *> second = open("127.0.0.102", 4);
    const QList<QTcpSocket *> third = open("127.0.0.103", 4);
    // 4 + 4 + 4 = 12: a client within its share costs the others nothing while places are free.
    QVERIFY(openComes(greedy, 4) && openComes(second, 4) && openComes(third, 4));
    QTcpSocket *newcomer = connectFrom("127.0.0.104", m_exporter->port(), &owner);
    newcomer->write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray answer;
    QVERIFY(QTest::qWaitFor(
        [&] {
            answer += newcomer->readAll();
            return answer.contains("soh_exporter_probes_total");
        },
        5000));
    // The newcomer's place came from the client that connected first: 4 - 1 = 3.
    QVERIFY(openComes(greedy, 3)); // the first of them, idle the longest, gave way
    // The other two clients keep all their connections, so no more was closed than the one place
    // needed.
    QCOMPARE(stillOpen(second) + stillOpen(third), 8);
}

void TestExporter::aBusyClientMayTakeMoreThanItsShare()
{
    // A scraper with a probe under way on each of its connections is no
    // idle hoarder: it keeps them all, beyond its share of idle ones.
    QUdpSocket silent;
    QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.66")), 50000));
    ConnectionLimits limits;
    // Six connections are three times the share of 2 but under the total of 12, so the share is
    // the only limit they could meet.
    limits.total = 12;
    limits.perClient = 2;
    startExporter(0, {}, limits);
    QObject owner;
    QList<QTcpSocket *> busy;
    for (int i = 0; i < 6; ++i) {
        QTcpSocket *client = connectFrom("127.0.0.105", m_exporter->port(), &owner);
        client->write("GET /probe?target=127.0.0.66&timeout=0.5 HTTP/1.1\r\nHost: x\r\n\r\n");
        // Pushes the request out before the next connection is opened, so that the exporter finds
        // a request waiting on each and none of them looks idle.
        QVERIFY(client->waitForBytesWritten(5000));
        busy.append(client);
    }
    for (QTcpSocket *client : std::as_const(busy)) {
        // A connection closed early would give no answer here, so six answers show that all six
        // were kept.
        const QList<Answer> answer = readAnswers(client, 1);
        QCOMPARE(answer.size(), 1);
        QVERIFY2(answer[0].body.contains("soh_up 0\n"), answer[0].body.constData());
    }
}

void TestExporter::busyHoldersLockNobodyOut()
{
    // Two clients keep a probe of a silent station under way on every
    // connection they can open: they end with equal shares, the scraper's
    // idle keep-alive connection stays its own, and a newcomer's requests
    // are answered in place of the busy ones of the client holding the most.
    QUdpSocket silent;
    QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.67")), 50000));
    ConnectionLimits limits;
    limits.total = 12;
    limits.perClient = 2;
    startExporter(0, {}, limits);
    QObject owner;
    QTcpSocket *scraper = connectFrom("127.0.0.112", m_exporter->port(), &owner);
    const QByteArray metrics = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    // The scraper asks once and then rests, so it holds the one idle connection when the others
    // crowd in.
    scraper->write(metrics);
    QCOMPARE(readAnswers(scraper, 1).size(), 1);
    QList<QTcpSocket *> held;
    for (const char *address : {"127.0.0.113", "127.0.0.114"}) {
        for (int i = 0; i < 12; ++i) {
            QTcpSocket *client = connectFrom(address, m_exporter->port(), &owner);
            // A limit of 20 s outlasts the test, so no probe ends by itself and frees a place.
            client->write("GET /probe?target=127.0.0.67&timeout=20 HTTP/1.1\r\nHost: x\r\n\r\n");
            held.append(client);
            QTest::qWait(20); // taken in, and its probe started, one after another
        }
    }
    QTest::qWait(200);
    // 24 connections were opened for 12 places, and one place is the scraper's: 11 remain for the
    // two clients together.
    QCOMPARE(connectedCount(held), 11);
    // The newcomers stay connected, so each of the three needs another place. All places are
    // taken, and the scraper's must not be the one given up.
    for (int i = 0; i < 3; ++i) {
        QTcpSocket *newcomer = connectFrom("127.0.0.115", m_exporter->port(), &owner);
        newcomer->write(metrics);
        const QList<Answer> answer = readAnswers(newcomer, 1);
        QCOMPARE(answer.size(), 1);
        QCOMPARE(answer[0].status, 200);
    }
    QCOMPARE(scraper->state(), QAbstractSocket::ConnectedState);
    // The state alone could be stale; a second answer on the same connection proves that it still
    // works.
    scraper->write(metrics);
    QCOMPARE(readAnswers(scraper, 1).size(), 1);
}

void TestExporter::answersGoingOutAreNeverThrownAway()
{
    // An answer written and not yet read by its client is no idle
    // connection: a newcomer finding every slot taken is refused rather
    // than given its place.
    ConnectionLimits limits;
    // With a single place, the newcomer can be let in only by closing the reader.
    limits.total = 1;
    limits.settling = std::chrono::milliseconds(0);
    BoundedTcpServer server(limits);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QByteArray body(8 * 1024 * 1024, 'a');
    connect(&server, &BoundedTcpServer::connectionOpened, this, [&body](HttpConnection *connection) {
        // The connection is also the context of this inner link, so the link ends with it. The id
        // goes back with the answer to tell which request it belongs to.
        connect(connection, &HttpConnection::requested, connection,
                [&body](HttpConnection *asked, quint64 id, const HttpRequest &) {
                    asked->answer(id, 200, "text/plain", {body});
                });
    });
    QObject owner;
    QTcpSocket *reader = connectFrom("127.0.0.116", server.serverPort(), &owner);
    // The client takes in only 64 KiB of the 8 MiB, so the buffers between the two ends fill and
    // the answer stays half sent while the newcomer arrives.
    reader->setReadBufferSize(64 * 1024);
    reader->write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    QVERIFY(QTest::qWaitFor([&] { return reader->bytesAvailable() > 0; }, 5000));
    QTcpSocket *newcomer = connectFrom("127.0.0.117", server.serverPort(), &owner);
    QTest::qWait(300);
    // A size of 0 lifts the bound, and the rest of the answer can flow.
    reader->setReadBufferSize(0);
    const QList<Answer> answer = readAnswers(reader, 1);
    QCOMPARE(answer.size(), 1);
    QCOMPARE(answer[0].body.size(), body.size());
    // The system had completed the newcomer's connection, but the server closed it; the reader
    // meanwhile got its body to the last byte.
    QCOMPARE(newcomer->state(), QAbstractSocket::UnconnectedState);
}

void TestExporter::slowRequestsAreCut()
{
    ConnectionLimits limits;
    // One second for a whole request head, instead of the default, keeps the test short.
    limits.request = std::chrono::seconds(1);
    startExporter(0, {}, limits);
    QObject owner;
    // A request that trickles in is cut; a client that asked and was
    // answered may keep its connection, idle, for the next scrape.
    QTcpSocket *slow = connectFrom("127.0.0.1", m_exporter->port(), &owner);
    slow->write("GET /metr");
    QTcpSocket *kept = connectFrom("127.0.0.1", m_exporter->port(), &owner);
    kept->write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    // By the time the slow client is cut, the other has been connected for about as long. It must
    // still be open, as the limit applies to a head not yet finished and not to the pause after an
    // answer.
    QTRY_COMPARE_WITH_TIMEOUT(slow->state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(kept->state(), QAbstractSocket::ConnectedState);
    QVERIFY(kept->bytesAvailable() > 0 || kept->waitForReadyRead(1000));
}

void TestExporter::unfinishedHandshakesAreCut()
{
    // The test makes its own certificate with the openssl program, so it is skipped where that or
    // Qt's TLS support is lacking.
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty() || !QSslSocket::supportsSsl())
        QSKIP("openssl or TLS is not available here");
    QTemporaryDir folder;
    QProcess openssl;
    openssl.setWorkingDirectory(folder.path());
    // A self-signed certificate with an elliptic-curve key, which is quick to make; -nodes leaves
    // the key without a passphrase, so that it can be read unattended. The files go away with the
    // temporary folder.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                   "-subj", "/CN=127.0.0.1", "-keyout", "k.pem", "-out", "c.pem"});
    QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
    WebConfig web;
    web.certFile = folder.filePath(QStringLiteral("c.pem"));
    web.keyFile = folder.filePath(QStringLiteral("k.pem"));
    QSslConfiguration tls;
    QString error;
    QVERIFY2(readTls(web, tls, error), qPrintable(error));
    ConnectionLimits limits;
    limits.request = std::chrono::seconds(1);
    startExporter(0, {}, limits);
    // Set before the first client connects, so that each connection of this test is expected to
    // speak TLS.
    m_exporter->setTlsConfiguration(tls);
    // A client that opens a TLS connection and never says hello is held to
    // the time of a request head, not to the ten-minute idle limit.
    QObject owner;
    // A plain TCP socket: it is connected, but never begins the handshake.
    QTcpSocket *silent = connectFrom("127.0.0.1", m_exporter->port(), &owner);
    QCOMPARE(silent->state(), QAbstractSocket::ConnectedState);
    // Nor is one that says hello and then sends no request: the handshake
    // and the first head share the one limit.
    auto *quiet = new QSslSocket(&owner);
    // The certificate is signed by no authority, so a client that verified it would break off the
    // handshake itself.
    quiet->setPeerVerifyMode(QSslSocket::VerifyNone);
    quiet->connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_exporter->port());
    QTRY_VERIFY_WITH_TIMEOUT(quiet->isEncrypted(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(silent->state(), QAbstractSocket::UnconnectedState, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(quiet->state(), QAbstractSocket::UnconnectedState, 5000);
}

// Cuts the stream into answers by Content-Length. It may return more than count if more have come,
// or fewer after a close or ten seconds. Bytes of an unfinished answer are dropped on return, so
// ask for all the answers wanted from one write in a single call.
QList<TestExporter::Answer> TestExporter::readAnswers(QTcpSocket *client, int count)
{
    QList<Answer> answers;
    QByteArray received;
    // The callers compare what came with what they wanted.
    [[maybe_unused]] const bool done = QTest::qWaitFor(
        [&] {
            received += client->readAll();
            for (;;) {
                const qsizetype end = received.indexOf("\r\n\r\n");
                const qsizetype at = received.indexOf("Content-Length: ");
                // A Content-Length found beyond the end of the head belongs to a body or to a
                // later answer, so the loop waits for more bytes.
                if (end < 0 || at < 0 || at > end)
                    break;
                const qsizetype length = received.mid(at + 16, received.indexOf("\r\n", at) - at - 16).toLongLong();
                if (received.size() < end + 4 + length)
                    break;
                answers.append(
                    Answer{received.mid(9, 3).toInt(), received.mid(end + 4, length), received.left(end + 2)});
                // Takes the answer off the front, head, 4 bytes of line breaks and body, so that
                // the next one starts at position 0.
                received.remove(0, end + 4 + length);
            }
            // A closed socket may still hold bytes that were received before the close, so it
            // counts as finished only when nothing is left to read.
            return answers.size() >= count
                || (client->state() == QAbstractSocket::UnconnectedState && client->bytesAvailable() == 0);
        },
        10000);
    return answers;
}

void TestExporter::pipelinedAnswersComeInOrder()
{
    QUdpSocket silent;
    QVERIFY(silent.bind(QHostAddress(QStringLiteral("127.0.0.65")), 50000));
    startExporter(0);
    QObject owner;
    // A slow probe, then the metrics at once: the metrics, made at once,
    // wait their turn.
    QTcpSocket *client = connectFrom("127.0.0.1", m_exporter->port(), &owner);
    // Both requests go in one write, so the second waits behind the first on the same connection.
    client->write("GET /probe?target=127.0.0.65&timeout=0.3 HTTP/1.1\r\nHost: x\r\n\r\n"
                  "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    const QList<Answer> two = readAnswers(client, 2);
    QCOMPARE(two.size(), 2);
    QVERIFY2(two[0].body.contains("soh_up 0\n"), two[0].body.constData());
    // One probe running means that this page was made while the probe before it was still waiting,
    // though it was sent after that probe's answer.
    QVERIFY2(two[1].body.contains("soh_exporter_probes_running 1\n"), two[1].body.constData());

    // A burst of 100 requests, 40 KiB in all, is answered whole, in order.
    QByteArray burst;
    // Each request has 448 bytes plus the digits of its number: 44,800 + 190 = 44,990, more than
    // the 40,960 checked below.
    for (int i = 0; i < 100; ++i)
        burst += "GET /nothing-" + QByteArray::number(i) + " HTTP/1.1\r\nHost: x\r\nX-Padding: " + QByteArray(400, 'p')
            + "\r\n\r\n";
    QVERIFY(burst.size() > 40 * 1024);
    client->write(burst);
    const QList<Answer> hundred = readAnswers(client, 100);
    QCOMPARE(hundred.size(), 100);
    for (const Answer &answer : hundred)
        QCOMPARE(answer.status, 404);
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
}

void TestExporter::answersByTheRfc()
{
    startExporter(0);
    QObject owner;
    QTcpSocket *client = connectFrom("127.0.0.1", m_exporter->port(), &owner);
    // Four requests on one connection: refusals such as 405 and 501 leave it open, since these
    // heads could be read and the start of the next is known.
    client->write("POST /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                  "GET /-/reload HTTP/1.1\r\nHost: x\r\n\r\n"
                  "BREW /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                  "GET http://127.0.0.1/metrics HTTP/1.2\r\nHost: x\r\n\r\n");
    const QList<Answer> answers = readAnswers(client, 4);
    QCOMPARE(answers.size(), 4);
    QCOMPARE(answers[0].status, 405);
    // The line breaks on both sides make this the exact header, so a list with one method more
    // would fail.
    QVERIFY2(answers[0].head.contains("\r\nAllow: GET, HEAD\r\n"), answers[0].head.constData());
    QCOMPARE(answers[1].status, 405);
    QVERIFY2(answers[1].head.contains("\r\nAllow: POST, PUT\r\n"), answers[1].head.constData());
    QCOMPARE(answers[2].status, 501);
    QCOMPARE(answers[3].status, 200);
    // The request said HTTP/1.2 and used the absolute form; the answer names 1.1, the version the
    // exporter speaks.
    QVERIFY(answers[3].head.startsWith("HTTP/1.1 200 OK\r\n"));
}

void TestExporter::connectionsCloseWhenAsked_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("closes");
    QTest::newRow("HTTP/1.1") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n") << false;
    QTest::newRow("Connection: close") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                                       << true;
    QTest::newRow("HTTP/1.0") << QByteArray("GET /metrics HTTP/1.0\r\n\r\n") << true;
    QTest::newRow("HTTP/1.0 keep-alive") << QByteArray("GET /metrics HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
                                         << false;
    // The first line has no target and no version, so where the next request begins cannot be
    // relied on. One answer goes out, the connection closes, and the good request behind it gets
    // none.
    QTest::newRow("unreadable, then more")
        << QByteArray("BREW\r\n\r\nGET /metrics HTTP/1.1\r\nHost: x\r\n\r\n") << true;
}

void TestExporter::connectionsCloseWhenAsked()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, closes);
    startExporter(0);
    QObject owner;
    QTcpSocket *client = connectFrom("127.0.0.1", m_exporter->port(), &owner);
    client->write(request);
    const QList<Answer> answers = readAnswers(client, 1);
    // Exactly one: a second answer, to the request after the unreadable one, would be collected by
    // the same call and fail here.
    QCOMPARE(answers.size(), 1);
    if (closes) {
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(readAnswers(client, 1).size(), 0); // nothing after the answer that closed
    } else {
        // Still open: the next request on it is answered.
        client->write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(readAnswers(client, 1).size(), 1);
        QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    }
}

void TestExporter::onlyUsersWithTheirPasswordAreServed()
{
    // A quick hash (cost 4), as a test may make one.
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes handed in, crypt_gensalt_rn() takes them from the system. It returns
    // null on failure, which fails the check.
    QVERIFY(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt));
    crypt_data data{};
    const QByteArray hash = crypt_r("correct horse", salt, &data);
    QVERIFY(hash.startsWith("$2b$04$"));
    startExporter(0);
    // Once users are set, a request without a good login gets a 401, even for a page that needs no
    // probe.
    m_exporter->setUsers({{QStringLiteral("prometheus"), hash}});
    const auto basic = [](const QByteArray &credentials) {
        return "Authorization: Basic " + credentials.toBase64() + "\r\n";
    };
    QCOMPARE(get("/metrics").status, 401);
    QCOMPARE(get("/metrics", basic("prometheus:wrong")).status, 401);
    QCOMPARE(get("/metrics", basic("nobody:correct horse")).status, 401);
    QCOMPARE(get("/metrics", "Authorization: Bearer x\r\n").status, 401);
    QCOMPARE(get("/nothing", basic("prometheus")).status, 401); // and not 404: nothing is told
    const Answer served = get("/metrics", basic("prometheus:correct horse"));
    QCOMPARE(served.status, 200);
    // The five refusals above: no login, a wrong password, an unknown user, another scheme, and
    // credentials without a colon.
    QVERIFY2(served.body.contains("soh_exporter_unauthorized_total 5\n"), served.body.constData());
    QCOMPARE(get("/metrics", basic("prometheus:correct horse")).status, 200); // remembered, and still right
    // The scheme's name in any case (RFC 9110, 11.1).
    QCOMPARE(
        get("/metrics", "Authorization: bASIC " + QByteArray("prometheus:correct horse").toBase64() + "\r\n").status,
        200);
}

void TestExporter::wrongPasswordsDelayNobody()
{
    // Cost 10: each wrong password costs its check tens of milliseconds.
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    QVERIFY(crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt));
    crypt_data data{};
    const QByteArray hash = crypt_r("correct horse", salt, &data);
    startExporter(0);
    m_exporter->setUsers({{QStringLiteral("prometheus"), hash}});
    const QByteArray good = "Authorization: Basic " + QByteArray("prometheus:correct horse").toBase64() + "\r\n";
    // This first login puts the right password among those remembered. Without it, the request
    // made during the checks below would need a slow check of its own.
    QCOMPARE(get("/metrics", good).status, 200);

    // Eight clients, each with four wrong passwords at once: two of each are
    // checked, the others asked to come back.
    QObject owner;
    QList<QTcpSocket *> clients;
    for (int c = 0; c < 8; ++c) {
        QTcpSocket *client =
            connectFrom(qPrintable(QStringLiteral("127.0.0.%1").arg(71 + c)), m_exporter->port(), &owner);
        // The 32 passwords are all different, so none can be refused from memory as one that
        // failed before.
        for (int r = 0; r < 4; ++r)
            client->write("GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Basic "
                          + QStringLiteral("prometheus:wrong %1 %2").arg(c).arg(r).toUtf8().toBase64() + "\r\n\r\n");
        client->flush();
        clients.append(client);
    }
    QTest::qWait(20); // the checks are under way
    // The remembered user is answered meanwhile, before the checks are done.
    QCOMPARE(get("/metrics", good).status, 200);
    // Counts the clients that already have some answer. Fewer than eight shows that the good
    // request did not wait behind the whole queue of checks.
    int answeredBefore = 0;
    for (QTcpSocket *client : std::as_const(clients))
        answeredBefore += client->bytesAvailable() > 0 ? 1 : 0;
    QVERIFY2(answeredBefore < 8, "the wrong passwords were all checked before the right one was served");
    for (QTcpSocket *client : std::as_const(clients)) {
        const QList<Answer> answers = readAnswers(client, 4);
        QCOMPARE(answers.size(), 4);
        // Answers keep the order of the requests, so the two refused after a check come before the
        // two sent away, even if those were decided sooner.
        QCOMPARE(answers[0].status, 401);
        QCOMPARE(answers[1].status, 401);
        QCOMPARE(answers[2].status, 429);
        QCOMPARE(answers[3].status, 429);
    }
    // A password that failed is refused at once when it comes again, and the
    // right one is still served.
    const QByteArray wrong = "Authorization: Basic " + QByteArray("prometheus:wrong 0 0").toBase64() + "\r\n";
    // The same password as client 0 sent first, which was checked and got a 401.
    QCOMPARE(get("/metrics", wrong).status, 401);
    QCOMPARE(get("/metrics", good).status, 200);
}

void TestExporter::rulesOfTheWebConfiguration()
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    QVERIFY(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt));
    crypt_data data{};
    const QByteArray hash = crypt_r("pw", salt, &data);
    QString error;
    // Parsed from text just as a configuration file would be, so the test covers the way from its
    // keys to the answers.
    const WebConfig web = parseWebConfig("basic_auth_users:\n  prometheus: " + hash
                                             + "\nbasic_auth_excluded_paths: [/-/healthy]\n"
                                               "http_server_config:\n  headers:\n    X-Frame-Options: deny\n"
                                               "rate_limit:\n  interval: 1h\n  burst: 3\n",
                                         QStringLiteral("/"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    startExporter(0);
    m_exporter->setUsers(web.users);
    m_exporter->setHttpRules(web);
    // A path left open needs no login; every answer carries the headers.
    const Answer open = get("/-/healthy");
    QCOMPARE(open.status, 200);
    QVERIFY2(open.head.contains("\r\nX-Frame-Options: deny\r\n"), open.head.constData());
    // A refused login takes its share of the rate too: this 401 is the second of the three
    // requests allowed.
    const Answer closed = get("/metrics");
    QCOMPARE(closed.status, 401);
    QVERIFY(closed.head.contains("\r\nX-Frame-Options: deny\r\n"));
    // The query is no part of the comparison with the open paths, so this is still served without
    // a login. It is the third request.
    QCOMPARE(get("/-/healthy?x=1").status, 200);
    // Three in the bucket, refilled once an hour: the fourth waits.
    const Answer limited = get("/-/healthy");
    // Each get() opens a new connection, so the count is kept beyond a single connection. With one
    // refill an hour, no token can come back while the test runs.
    QCOMPARE(limited.status, 429);
    QVERIFY(limited.head.contains("\r\nRetry-After: 1\r\n"));
}

void TestExporter::requestsKeepToTheMaximumRate()
{
    // Five requests a second, none stored up: of six silent stations probed
    // at once for half a second, three are asked and the others are held back.
    QList<QUdpSocket *> stations;
    QObject owner;
    QByteArrayList targets;
    // Six different stations, because probes of one station would share a request and so not use
    // up the rate.
    for (int i = 81; i <= 86; ++i) {
        auto *station = new QUdpSocket(&owner);
        QVERIFY(station->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(i)), 50000));
        stations.append(station);
        targets.append("127.0.0." + QByteArray::number(i));
    }
    startExporter(0);
    // Set before any probe is made: 5 a second means one request every 200 ms.
    m_prober->setMaxRate(5);
    QList<QTcpSocket *> clients;
    for (const QByteArray &target : std::as_const(targets)) {
        QTcpSocket *client = connectFrom("127.0.0.1", m_exporter->port(), &owner);
        // Turns come at about 0, 200 and 400 ms; the fourth, at 600 ms, lies beyond the limit of
        // 500 ms.
        client->write("GET /probe?target=" + target + "&timeout=0.5 HTTP/1.1\r\nHost: x\r\n\r\n");
        clients.append(client);
    }
    int limited = 0;
    for (QTcpSocket *client : std::as_const(clients)) {
        const QList<Answer> answer = readAnswers(client, 1);
        QCOMPARE(answer.size(), 1);
        const bool rateLimited = answer[0].body.contains("soh_probe_failed{reason=\"rate_limited\"} 1\n");
        limited += rateLimited ? 1 : 0;
    }
    int asked = 0;
    for (QUdpSocket *station : std::as_const(stations)) {
        while (station->hasPendingDatagrams()) {
            station->receiveDatagram();
            ++asked;
        }
    }
    // Three are expected; one more or less is allowed for the timing of a loaded machine.
    QVERIFY2(asked >= 2 && asked <= 4, qPrintable(QString::number(asked)));
    // Whatever the timing, each station was either asked once or held back, and none was both or
    // neither.
    QCOMPARE(asked + limited, 6);
    // Those whose turn could not come within their limit were told at once,
    // and the metrics show the rate against its cap.
    const QByteArray metrics = get("/metrics").body;
    for (const QByteArray &line : {"soh_exporter_rate_limited_total " + QByteArray::number(limited) + "\n",
                                   "soh_exporter_requests_sent_total " + QByteArray::number(asked) + "\n",
                                   QByteArray("soh_exporter_max_rate 5\n")})
        QVERIFY2(metrics.contains(line), line.constData());
}

// Runs the tests in a QCoreApplication, which has the event loop they need but no display. The moc
// output is included after it because the class with Q_OBJECT is declared in a source file and not
// in a header.
QTEST_GUILESS_MAIN(TestExporter)
#include "tst_exporter.moc"
