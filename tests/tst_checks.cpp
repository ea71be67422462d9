// What the query and the exporter judge by, in-process: threshold ranges,
// the number a field starts with, the verdict on a reply's fields, the
// stations file, and a fleet's results as each format prints them.

#include "clockoffset.h"
#include "fieldcheck.h"
#include "queryoutput.h"
#include "stationlist.h"
#include "thresholdrange.h"
#include "uniquelabels.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QTest>

#include <cmath>
#include <limits>

// Runs parsing, judging and printing code on fixed strings, temporary files and hand-filled
// structs, without an application object, and compares the results with literals. Where a slot has
// a twin ending in _data, Qt Test calls the twin first and then the slot once per row, and QFETCH
// reads the row's columns by name. The class has no data members, so no slot depends on another
// having run. A failed QCOMPARE or QVERIFY returns from the slot at once, and later statements
// rely on that before they dereference an optional.
class TestChecks : public QObject
{
    Q_OBJECT

private slots:
    void thresholdRanges_data();
    void thresholdRanges();
    void leadingNumbers_data();
    void leadingNumbers();
    void uniqueLabels();
    void clockOffsets_data();
    void clockOffsets();
    void judgements_data();
    void judgements();
    void stationLists();
    void stationsFileIsCapped();
    void fleetResults_data();
    void fleetResults();
};

void TestChecks::thresholdRanges_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("error");     // part of it; empty when the range is good
    QTest::addColumn<QString>("alertsFor"); // values that alert, by commas
    QTest::addColumn<QString>("quietFor");  // values that do not

    // A lone number is the end of a range that starts at 0. Both ends belong to the range: 0 and
    // 10 stay quiet, -0.5 and 10.5 alert.
    QTest::newRow("end alone") << "10"
                               << ""
                               << "-0.5,10.5"
                               << "0,10,5";
    QTest::newRow("start, no end") << "10:"
                                   << ""
                                   << "9.99"
                                   << "10,1e9";
    // The tilde means no lower bound. Leaving the start out is something else: ":5" below starts
    // at 0, so -1 alerts there.
    QTest::newRow("no start") << "~:10"
                              << ""
                              << "10.01"
                              << "-1e9,10";
    QTest::newRow("both") << "10:20"
                          << ""
                          << "9,21"
                          << "10,20";
    // A leading @ turns the range round, ends included: 10 and 20 alert along with 15, and 9.9 is
    // quiet.
    QTest::newRow("inside") << "@10:20"
                            << ""
                            << "10,15,20"
                            << "9.9,20.1";
    QTest::newRow("inside, no start") << "@~:0"
                                      << ""
                                      << "-5,0"
                                      << "0.1";
    QTest::newRow("negative") << "-5:-1"
                              << ""
                              << "0,-6"
                              << "-5,-1";
    QTest::newRow("empty start is 0") << ":5"
                                      << ""
                                      << "-1"
                                      << "0,5";
    QTest::newRow("start above end") << "20:10"
                                     << "start is above"
                                     << ""
                                     << "";
    QTest::newRow("word") << "ten"
                          << "not a range"
                          << ""
                          << "";
    QTest::newRow("exponent") << "1e3"
                              << "not a range"
                              << ""
                              << "";
    QTest::newRow("infinity") << "inf"
                              << "not a range"
                              << ""
                              << "";
    // The refused text is quoted in the message, so that even an empty range leaves something to
    // see.
    QTest::newRow("empty") << ""
                           << "\"\" is not a range"
                           << ""
                           << "";
    QTest::newRow("two colons") << "1:2:3"
                                << "not a range"
                                << ""
                                << "";
}

void TestChecks::thresholdRanges()
{
    QFETCH(QString, range);
    QFETCH(QString, error);
    QFETCH(QString, alertsFor);
    QFETCH(QString, quietFor);
    QString why;
    const std::optional<ThresholdRange> parsed = parseThresholdRange(range, why);
    // Parsing must fail exactly when the row names an error. Past this line a failed parse
    // therefore has a non-empty fragment to look for, and the check of the message cannot pass for
    // nothing.
    QCOMPARE(!parsed, !error.isEmpty());
    if (!parsed) {
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    // The range keeps its text as it was written, "@~:0" included, instead of one rebuilt from the
    // bounds.
    QCOMPARE(parsed->text, range);
    for (const QString &value : alertsFor.split(u',', Qt::SkipEmptyParts))
        QVERIFY2(parsed->alerts(value.toDouble()), qPrintable(value));
    for (const QString &value : quietFor.split(u',', Qt::SkipEmptyParts))
        QVERIFY2(!parsed->alerts(value.toDouble()), qPrintable(value));
}

// In the rows where found is false, value and unit are fillers that the test does not compare.
void TestChecks::leadingNumbers_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("found");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("unit");

    QTest::newRow("volts") << "12.77V" << true << 12.77 << "V";
    QTest::newRow("amperes") << "0.4 A" << true << 0.4 << "A";
    // The degree sign is dropped from the unit, so this row and the plain "23.5C" give the same
    // "C".
    QTest::newRow("degrees Celsius") << "23.5 °C" << true << 23.5 << "C";
    QTest::newRow("degrees, plain") << "23.5C" << true << 23.5 << "C";
    // An unknown word after the number costs the unit, not the number: "3 sats" is still 3.
    QTest::newRow("a unit it does not know") << "3 sats" << true << 3.0 << "";
    QTest::newRow("spaces, sign") << "  -3.5 " << true << -3.5 << "";
    QTest::newRow("percent") << "87%" << true << 87.0 << "%";
    QTest::newRow("seconds") << "120 s" << true << 120.0 << "s";
    QTest::newRow("leading point") << ".5" << true << 0.5 << "";
    // Dates and times start with digits too, but reading them as 2026, 12 or 16 would give a
    // threshold a meaningless number. What follows the digits decides.
    QTest::newRow("date") << "2026-12-16T10:00:00Z" << false << 0.0 << "";
    QTest::newRow("time") << "12:30" << false << 0.0 << "";
    QTest::newRow("day/month") << "16/12" << false << 0.0 << "";
    QTest::newRow("text") << "OK" << false << 0.0 << "";
    QTest::newRow("empty") << "" << false << 0.0 << "";
    // 400 nines lie far beyond the largest double, about 1.8e308. The field then counts as having
    // no number, and no infinity is passed on.
    QTest::newRow("past a double") << QString(400, u'9') << false << 0.0 << "";
}

void TestChecks::uniqueLabels()
{
    // The first free suffix, as before; a label that is itself "x_2" is kept
    // out of the way of the second "x".
    UniqueLabels labels;
    QCOMPARE(labels.take(QStringLiteral("x")), u"x");
    QCOMPARE(labels.take(QStringLiteral("x_2")), u"x_2");
    // "x" and "x_2" are both taken by now, the second as a label of its own, so the repeated "x"
    // moves on to 3.
    QCOMPARE(labels.take(QStringLiteral("x")), u"x_3");
    QCOMPARE(labels.take(QStringLiteral("x")), u"x_4");
    // "x_3" was handed out to an "x" above. The label that is really called so now counts as the
    // repeat and gets a suffix of its own.
    QCOMPARE(labels.take(QStringLiteral("x_3")), u"x_3_2");
    QCOMPARE(labels.take(QStringLiteral("y")), u"y");
    // Many of one name: each new, in order.
    QSet<QString> seen;
    // The first take keeps the bare name and take number n gets the suffix n, so the last one ends
    // in _20000. A search that began again at 2 on every take would need about 200 million probes
    // here.
    for (int i = 0; i < 20000; ++i)
        seen.insert(labels.take(QStringLiteral("north battery")));
    // A set folds duplicates together, so the full size proves that no label was given twice.
    QCOMPARE(seen.size(), 20000);
    QVERIFY(seen.contains(QStringLiteral("north battery_20000")));
}

void TestChecks::clockOffsets_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("seconds"); // NaN: none
    QTest::addColumn<QString>("problem");
    // A column of doubles cannot hold "no value", so NaN marks the rows that expect a problem
    // instead of an offset.
    const double none = std::numeric_limits<double>::quiet_NaN();
    // The request at 10:00:00.000 and the reply at 10:00:00.200: made at .100.
    QTest::newRow("on time") << "2026-12-16T10:00:00.100Z" << 0.0 << "";
    QTest::newRow("3 s ahead") << "2026-12-16T10:00:03.100Z" << 3.0 << "";
    // The spaces around the field are ignored. 09:59:58.000 less the midpoint 10:00:00.100 is -2.1
    // s, so a clock that is behind gives a negative offset.
    QTest::newRow("behind, whole seconds") << " 2026-12-16T09:59:58Z " << -2.1 << "";
    // 11:00:00.100 at +01:00 is 10:00:00.100 UTC, the midpoint itself. Comparing the written hours
    // would give an hour's offset.
    QTest::newRow("another zone") << "2026-12-16T11:00:00.100+01:00" << 0.0 << "";
    QTest::newRow("a zone west") << "2026-12-16T05:00:00.100-05:00" << 0.0 << "";
    // Without a zone the field could mean many instants, so it is refused with a reason of its own
    // and not taken for UTC or local time.
    QTest::newRow("no zone") << "2026-12-16T10:00:00" << none << "no time zone";
    QTest::newRow("no time") << "12.7V" << none << "no ISO 8601 time";
    QTest::newRow("empty") << "" << none << "no ISO 8601 time";
}

void TestChecks::clockOffsets()
{
    QFETCH(QString, field);
    QFETCH(double, seconds);
    QFETCH(QString, problem);
    const QDateTime sent(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC);
    // Both instants are passed in, so the result does not depend on the clock or the zone of the
    // machine that runs the test.
    const ClockOffset offset = clockOffset(field, sent, sent.addMSecs(200));
    // NaN is not equal even to itself, so a plain comparison would not find these rows.
    if (std::isnan(seconds)) {
        QVERIFY(!offset.seconds);
        QVERIFY2(offset.problem.contains(problem), qPrintable(offset.problem));
        return;
    }
    // Seconds is an optional, and this check guards the dereference that follows. QCOMPARE allows
    // doubles a small relative error, which lets -2.1 pass with rounding but leaves an expected 0
    // no slack.
    QVERIFY2(offset.seconds, qPrintable(offset.problem));
    QCOMPARE(*offset.seconds, seconds);
}

void TestChecks::leadingNumbers()
{
    QFETCH(QString, field);
    QFETCH(bool, found);
    QFETCH(double, value);
    QFETCH(QString, unit);
    const std::optional<LeadingNumber> number = leadingNumber(field);
    QCOMPARE(bool(number), found);
    if (number) {
        QCOMPARE(number->value, value);
        QCOMPARE(number->unit, unit);
    }
}

// The rows are judged against the four fields set up in judgements(): "KD70", "12.77V", "OK" and
// "6". A check counts fields from 0 and the summary from 1, so "w:3" is reported as field 4.
void TestChecks::judgements_data()
{
    QTest::addColumn<QStringList>("checks"); // kind:field:range or text, field from 0
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("summary");

    QTest::newRow("no checks") << QStringList{} << int(QueryStatus::Ok) << "";
    QTest::newRow("within") << QStringList{"w:1:11:14"} << int(QueryStatus::Ok) << "";
    // "12.8:" has a start and no end, and 12.77 lies below the start. The message gives the number
    // without its unit, and the bound that was crossed.
    QTest::newRow("warning") << QStringList{"w:1:12.8:"} << int(QueryStatus::Warning)
                             << "battery 12.77 (warning below 12.8)";
    // 12.77 is below 12.8 and below 13, so both checks fail on one field, and just the worse of
    // the two is reported.
    QTest::newRow("critical said once, not also as warning")
        << QStringList{"w:1:12.8:", "c:1:13:"} << int(QueryStatus::Critical) << "battery 12.77 (critical below 13)";
    QTest::newRow("worst first") << QStringList{"w:3:~:5", "c:1:13:"} << int(QueryStatus::Critical)
                                 << "battery 12.77 (critical below 13) / field 4 6 (warning above 5)";
    // A threshold on text that holds no number gives Unknown, since Ok would hide that nothing was
    // compared.
    QTest::newRow("no number: unknown") << QStringList{"w:2:1"} << int(QueryStatus::Unknown)
                                        << "field 3 is \"OK\", which has no number to compare with 1";
    QTest::newRow("past a threshold outranks unknown")
        << QStringList{"w:2:1", "w:3:~:5"} << int(QueryStatus::Warning)
        << "field 4 6 (warning above 5) / field 3 is \"OK\", which has no number to compare with 1";
    // The reply has four fields, so index 9 is past its end. That has to give Unknown and must not
    // read outside the list.
    QTest::newRow("missing field") << QStringList{"c:9:1"} << int(QueryStatus::Unknown) << "field 10";
    QTest::newRow("expect met") << QStringList{"e:2:OK"} << int(QueryStatus::Ok) << "";
    QTest::newRow("expect missed") << QStringList{"e:2:FAIL"} << int(QueryStatus::Critical)
                                   << "field 3 is \"OK\", not \"FAIL\"";
}

void TestChecks::judgements()
{
    QFETCH(QStringList, checks);
    QFETCH(int, status);
    QFETCH(QString, summary);
    const QStringList fields{"KD70", "12.77V", "OK", "6"};
    // The names stop before the fields do. The last two fields have none and appear in the
    // summaries as "field 3" and "field 4".
    const QStringList names{"", "battery"};
    QList<FieldCheck> list;
    for (const QString &text : checks) {
        const QStringList parts = text.split(u':');
        FieldCheck check;
        check.kind = parts[0] == u"w" ? FieldCheck::Kind::Warning
            : parts[0] == u"c"        ? FieldCheck::Kind::Critical
                                      : FieldCheck::Kind::Expect;
        check.field = parts[1].toInt();
        // A range has colons of its own, so what follows the field number is joined again:
        // "w:1:11:14" gives "11:14", and "w:1:12.8:" gives "12.8:" with its last colon kept.
        const QString rest = parts.mid(2).join(u':');
        if (check.kind == FieldCheck::Kind::Expect) {
            check.expected = rest;
        } else {
            QString error;
            const std::optional<ThresholdRange> range = parseThresholdRange(rest, error);
            // A mistyped range in a row fails here with the parser's reason, before the empty
            // optional would be dereferenced.
            QVERIFY2(range, qPrintable(error));
            check.range = *range;
        }
        list.append(check);
    }
    const Judgement judgement = judgeFields(fields, list, names);
    QCOMPARE(int(judgement.status), status);
    // Every string starts with the empty string, so a row that expects no summary needs the exact
    // comparison.
    if (summary.isEmpty())
        QCOMPARE(judgement.summary(), QString());
    else
        QVERIFY2(judgement.summary().startsWith(summary), qPrintable(judgement.summary()));
    QVERIFY(!judgement.summary().contains(u';')); // monitoring engines turn ';' into ':'
}

void TestChecks::stationLists()
{
    const QList<ListedStation> stations = parseStationList(QStringLiteral("# the north line\n"
                                                                          "10.0.0.1 Hill top\n"
                                                                          "\n"
                                                                          "  gate.test\t # by name\n"
                                                                          "1.2.3 typo\n"
                                                                          "fe80::1%eth0 link-local\r\n"));
    // Six lines give four entries: the comment and the blank line are left out, while the mistyped
    // address stays in as an entry with a problem.
    QCOMPARE(stations.size(), 4);
    QCOMPARE(stations[0].station, u"10.0.0.1");
    QCOMPARE(stations[0].label, u"Hill top");
    QVERIFY(stations[0].problem.isEmpty());
    QCOMPARE(stations[1].station, u"gate.test");
    // A station without a label is labelled with its own text. The indent, the tab and the
    // trailing comment are not part of either.
    QCOMPARE(stations[1].label, u"gate.test");
    QVERIFY2(stations[2].problem.startsWith(u"line 5: "), qPrintable(stations[2].problem)); // kept, with its line
    // The last line ends in a carriage return and a line feed, and neither may end up in the
    // label.
    QCOMPARE(stations[3].label, u"link-local");
    QVERIFY(parseStationList(QStringLiteral("# nothing\n\n")).isEmpty());
}

void TestChecks::stationsFileIsCapped()
{
    QTemporaryFile large;
    QVERIFY(large.open());
    const QByteArray line(1023, 'x');
    // Each pass writes 1023 letters and a newline, 1024 bytes. The loop still runs when written
    // equals the cap, so the file ends up larger than the cap.
    for (qint64 written = 0; written <= kMaxStationsFileBytes; written += 1024)
        QVERIFY(large.write(line + '\n') == 1024);
    // Closing flushes what is buffered, so that the reader, which opens the file by name, finds
    // all of it. The file itself lasts until the object is destroyed.
    large.close();
    QString error;
    QVERIFY(readStationsFile(large.fileName(), error).isEmpty());
    QVERIFY2(error.contains(u"larger than 64 MiB"), qPrintable(error));

    QTemporaryFile empty;
    QVERIFY(empty.open());
    empty.write("# none yet\n");
    empty.close();
    // The list is empty in all three cases, so the error text alone tells them apart. It is
    // cleared in between, so that no check can pass on an earlier message.
    error.clear();
    QVERIFY(readStationsFile(empty.fileName(), error).isEmpty());
    QVERIFY2(error.contains(u"lists no station"), qPrintable(error));
    error.clear();
    QVERIFY(readStationsFile(empty.fileName() + QStringLiteral(".missing"), error).isEmpty());
    QVERIFY2(error.startsWith(u"cannot read "), qPrintable(error));
}

// Output and error hold fragments, not whole streams. An empty one is contained in everything and
// so checks nothing.
void TestChecks::fleetResults_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<qint64>("drops");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("text") << int(QueryFormat::Text) << qint64(0)
                          << QByteArray("hill OK - 2 fields from 10.0.0.1 in 40 ms: KD70,12.9V\n"
                                        "gate.test CRITICAL - no reply from \"gate.test\" after 2 requests in 2.0 s\n"
                                        "bad UNKNOWN - line 3: why\n")
                          << QByteArray();
    QTest::newRow("text, drops said on standard error")
        << int(QueryFormat::Text) << qint64(7) << QByteArray() << QByteArray("this machine dropped 7 datagrams");
    // The silent and the refused station make 2 of 3, and the silent one makes the whole Critical.
    // In the plugin format the bar ends the status text and starts the performance data, so the
    // dropped datagrams in the last row must come before it.
    QTest::newRow("nagios") << int(QueryFormat::Nagios) << qint64(0)
                            << QByteArray("SOH CRITICAL - 2 of 3 stations: 1 silent, 1 unknown | ") << QByteArray();
    QTest::newRow("nagios long output") << int(QueryFormat::Nagios) << qint64(0)
                                        << QByteArray("\nhill: OK - 2 fields from 10.0.0.1 in 40 ms\n") << QByteArray();
    QTest::newRow("nagios, drops in the status line")
        << int(QueryFormat::Nagios) << qint64(7) << QByteArray("; 7 datagrams dropped by this machine |")
        << QByteArray();
}

void TestChecks::fleetResults()
{
    QFETCH(int, format);
    QFETCH(qint64, drops);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, error);
    QueryOptions options;
    options.format = QueryFormat(format);
    const QList<ListedStation> stations{
        {"10.0.0.1", "hill", {}}, {"gate.test", "gate.test", {}}, {"x", "bad", "line 3: why"}};
    QueryResult answered;
    answered.status = QueryStatus::Ok;
    answered.replied = true;
    answered.from = QHostAddress(QStringLiteral("10.0.0.1"));
    answered.fields = QStringList{"KD70", "12.9V"};
    answered.elapsedMs = 40;
    answered.attempts = 1;
    QueryResult silent;
    silent.status = QueryStatus::Critical;
    silent.attempts = 2;
    silent.elapsedMs = 2000;
    // No status is set here, and the text row still expects "bad UNKNOWN": a result that nobody
    // filled in must not pass for Ok.
    QueryResult refused;
    refused.reason = stations[2].problem;
    // Results belong to stations by position, so this order has to match the list of stations
    // above.
    const QList<QueryResult> results{answered, silent, refused};

    const QueryOutput printed = formatFleetResults(options, stations, results, drops);
    QVERIFY2(printed.standardOutput.contains(output), printed.standardOutput.constData());
    QVERIFY2(printed.standardError.contains(error), printed.standardError.constData());
    QCOMPARE(int(fleetStatus(results)), int(QueryStatus::Critical));
    if (options.format == QueryFormat::Nagios)
        QCOMPARE(printed.standardError, QByteArray()); // one answer, on standard output
}

QTEST_APPLESS_MAIN(TestChecks)
#include "tst_checks.moc"
