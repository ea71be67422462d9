/*
 * Turns query results into the bytes for standard output and standard error, as plain text, JSON
 * or a monitoring plugin's status line. formatQueryResult serves a single station and
 * formatFleetResults many; both draw on the same helpers for the summary, the JSON object and the
 * performance data. For a fleet, stationOptions puts each station's own name into a copy of the
 * options, since summary and jsonOutput read it from there. The lists of stations and results run
 * in parallel: index i must mean the same station in both.
 */
#include "queryoutput.h"

#include "readabletext.h"
#include "uniquelabels.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

// Fixed notation with the given decimals: 1234 ms is "1.234" with three and "1.2" with one.
QString seconds(qint64 ms, int decimals)
{
    return QString::number(double(ms) / 1000.0, 'f', decimals);
}

QByteArray line(const QString &text)
{
    return text.toUtf8() + '\n';
}

// A monitoring engine reads one line, and what follows a '|' as performance
// data: the status text can hold neither a line break nor a '|'. Control
// characters are escaped already wherever station text is quoted.
QString statusText(QString text)
{
    text.replace(u'|', QStringLiteral("\\u007C"));
    text.replace(u'\n', QStringLiteral("\\u000A"));
    text.replace(u'\r', QStringLiteral("\\u000D"));
    return text;
}

QString stateName(QueryStatus status)
{
    switch (status) {
    case QueryStatus::Ok: return QStringLiteral("OK");
    case QueryStatus::Warning: return QStringLiteral("WARNING");
    case QueryStatus::Critical: return QStringLiteral("CRITICAL");
    // Leaves the switch for the return below, which also covers a value outside the enum.
    case QueryStatus::Unknown: break;
    }
    return QStringLiteral("UNKNOWN");
}

// What the result says in one line, without its state.
QString summary(const QueryOptions &options, const QueryResult &result)
{
    // A reason comes first even when a reply arrived, because a reply that failed its checks has
    // one. What remains is a reply without complaint or a station that did not answer.
    if (!result.reason.isEmpty())
        return result.reason;
    if (result.replied) {
        return QStringLiteral("%1 fields from %2 in %3 ms")
            .arg(QString::number(result.fields.size()), displayAddress(result.from), QString::number(result.elapsedMs));
    }
    // FleetQuery leaves the reason empty on a timeout, so the text is made here from the counts: 3
    // requests and 2040 ms read "after 3 requests in 2.0 s".
    QString text = QStringLiteral("no reply from %1 after %2 in %3 s")
                       .arg(quoted(options.station),
                            result.attempts == 1 ? QStringLiteral("1 request")
                                                 : QStringLiteral("%1 requests").arg(result.attempts),
                            seconds(result.elapsedMs, 1));
    // This is the timeout that is judged Unknown rather than Critical, so the text has to say why
    // silence proves nothing.
    if (result.droppedMeanwhile > 0)
        text +=
            QStringLiteral(": replies may have been dropped by this machine (%1 dropped)").arg(result.droppedMeanwhile);
    return text;
}

// The first threshold of a kind set on a field, as performance data gives it.
QString thresholdText(const QueryOptions &options, int field, FieldCheck::Kind kind)
{
    // Performance data has room for one warning and one critical range per value. Further checks
    // of the same kind still count in judgeFields but are not shown here.
    for (const FieldCheck &check : options.checks) {
        if (check.field == field && check.kind == kind)
            return check.range.text;
    }
    return QString();
}

// Performance data by the plugin guidelines: the time, the number of fields,
// and each field that starts with a number, with its thresholds. Every label
// is new to taken, the labels of the whole output: a second "field4" (a name
// given to field 3 beside field 4's own) or a second station of one name
// gets "_2", "_3"... so no graph mixes two values.
QString performanceData(const QueryOptions &options, const QueryResult &result, UniqueLabels &taken,
                        const QString &station = QString())
{
    // A fleet's labels name their station: 'station battery'.
    QString prefix = station;
    // A quote would end the quoted label early and '=' separates label from value. Replaced before
    // the label is made unique, so that two stations that become alike, such as a=b and a_b, still
    // get different labels.
    prefix.replace(u'\'', u'_').replace(u'=', u'_');
    // Uniqueness is tested on the label with its station, so "battery" of two differently named
    // stations needs no suffix. The space between the two parts is why a fleet's label must be
    // quoted.
    const auto name = [&prefix, &taken](const QString &label) {
        const QString unique = taken.take(prefix.isEmpty() ? label : QStringLiteral("%1 %2").arg(prefix, label));
        return prefix.isEmpty() ? unique : QStringLiteral("'%1'").arg(unique);
    };
    // The query's own labels are taken before those of the fields, so a clash puts the suffix on
    // the field. In "time=0.153s;;;0" the warning and critical places are empty and the 0 is the
    // minimum.
    QStringList data{QStringLiteral("%1=%2s;;;0").arg(name(QStringLiteral("time")), seconds(result.elapsedMs, 3)),
                     QStringLiteral("%1=%2").arg(name(QStringLiteral("fields"))).arg(result.fields.size())};
    if (result.clockOffset) {
        QString item = QStringLiteral("%1=%2s").arg(name(QStringLiteral("clock_offset")),
                                                    QString::number(*result.clockOffset, 'f', 3));
        const QString warning = thresholdText(options, kClockOffsetField, FieldCheck::Kind::Warning);
        const QString critical = thresholdText(options, kClockOffsetField, FieldCheck::Kind::Critical);
        // Both places are written as soon as one threshold is set, since position tells them
        // apart: a critical range of 10 alone gives ";;10".
        if (!warning.isEmpty() || !critical.isEmpty())
            item += QStringLiteral(";%1;%2").arg(warning, critical);
        data.append(item);
    }
    for (int i = 0; i < result.fields.size(); ++i) {
        // Fields without a leading number cannot be graphed and are skipped, but i still counts
        // them, so the labels of later fields do not shift with the content.
        const std::optional<LeadingNumber> number = leadingNumber(result.fields.at(i));
        if (!number)
            continue;
        // A field named as the query's own data goes by its position.
        QString label = options.names.value(i);
        // The names are compared exactly, case included: the third field, if named "time", becomes
        // "field3". clock_offset is reserved even when this result has no offset, so a label does
        // not change its meaning between runs.
        if (label.isEmpty() || label == u"time" || label == u"fields" || label == u"clock_offset")
            label = QStringLiteral("field%1").arg(i + 1);
        QString item = QStringLiteral("%1=%2%3").arg(name(label), number->text, number->unit);
        const QString warning = thresholdText(options, i, FieldCheck::Kind::Warning);
        const QString critical = thresholdText(options, i, FieldCheck::Kind::Critical);
        if (!warning.isEmpty() || !critical.isEmpty())
            item += QStringLiteral(";%1;%2").arg(warning, critical);
        data.append(item);
    }
    return data.join(u' ');
}

QByteArray nagiosOutput(const QueryOptions &options, const QueryResult &result)
{
    // New for each output: labels must differ within one output but stay the same from run to run.
    UniqueLabels taken;
    // Only the summary is escaped. The '|' in the template must stay as it is, because it starts
    // the performance data.
    QByteArray out = line(QStringLiteral("SOH %1 - %2 | %3")
                              .arg(stateName(result.status), statusText(summary(options, result)),
                                   performanceData(options, result, taken)));
    // The fields as long output, a line each.
    for (int i = 0; i < result.fields.size(); ++i)
        out +=
            line(statusText(QStringLiteral("%1: %2").arg(fieldLabel(i, options.names), quoted(result.fields[i], 200))));
    // --verbose: what the query did, after the fields.
    for (const QString &step : result.log)
        out += line(statusText(step));
    return out;
}

// Gives one compact object and a line break, so that a fleet's objects can simply follow one
// another, one per line. shownAs is the station's label in a fleet and adds "name" only where it
// differs from the station as given.
QByteArray jsonOutput(const QueryOptions &options, const QueryResult &result, const QString &shownAs = QString())
{
    QJsonObject object;
    if (!shownAs.isEmpty() && shownAs != options.station)
        object.insert(QStringLiteral("name"), shownAs);
    object.insert(QStringLiteral("status"), stateName(result.status).toLower());
    object.insert(QStringLiteral("reason"), summary(options, result));
    object.insert(QStringLiteral("time"), result.finishedAt.toUTC().toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("station"), options.station);
    // Null without a reply, so the key is there either way.
    object.insert(QStringLiteral("address"),
                  result.replied ? QJsonValue(displayAddress(result.from)) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("attempts"), result.attempts);
    object.insert(QStringLiteral("elapsed_ms"), result.elapsedMs);
    object.insert(QStringLiteral("fields"), QJsonArray::fromStringList(result.fields));
    // Kept parallel to "fields", with null where no number leads: fields "12.5V" and "ok" give two
    // entries, the second null.
    QJsonArray values;
    for (const QString &field : result.fields) {
        const std::optional<LeadingNumber> number = leadingNumber(field);
        values.append(number ? QJsonValue(number->value) : QJsonValue(QJsonValue::Null));
    }
    object.insert(QStringLiteral("values"), values);
    if (options.verbosity > 0)
        object.insert(QStringLiteral("log"), QJsonArray::fromStringList(result.log));
    // Depends on the option, not on the result: with a time field set the key is present even
    // without a reply, and is then null.
    if (options.timeField >= 0) {
        object.insert(QStringLiteral("clock_offset_seconds"),
                      result.clockOffset ? QJsonValue(*result.clockOffset) : QJsonValue(QJsonValue::Null));
        if (!result.clockProblem.isEmpty())
            object.insert(QStringLiteral("clock_problem"), result.clockProblem);
    }
    // Cut or filled to the length of the reply, so that names, fields and values share their
    // indexes. A name beyond the last field received is left out.
    if (!options.names.isEmpty()) {
        QJsonArray names;
        for (int i = 0; i < result.fields.size(); ++i) {
            const QString name = options.names.value(i);
            names.append(name.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(name));
        }
        object.insert(QStringLiteral("names"), names);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

QueryOutput formatQueryResult(const QueryOptions &options, const QueryResult &result)
{
    QueryOutput output;
    switch (options.format) {
    // Returns at once: the state and its reason are already on the status line, so nothing goes to
    // standard error.
    case QueryFormat::Nagios: output.standardOutput = nagiosOutput(options, result); return output;
    case QueryFormat::Json: output.standardOutput = jsonOutput(options, result); break;
    case QueryFormat::Text:
        for (const QString &field : result.fields)
            output.standardOutput += line(field);
        // --verbose: what the query did, beside the fields, not among them.
        for (const QString &step : result.log)
            output.standardError += line(QStringLiteral("peer_a: ") + step);
        break;
    }
    // Text output has only the fields on standard output, so the reason for a bad state would
    // otherwise be lost. JSON repeats it here for whoever watches the terminal.
    if (result.status != QueryStatus::Ok)
        output.standardError += line(QStringLiteral("peer_a: ") + summary(options, result));
    return output;
}

QueryStatus fleetStatus(const QList<QueryResult> &results)
{
    // Without this an empty list would keep the starting value and pass as Ok.
    if (results.isEmpty())
        return QueryStatus::Unknown;
    QueryStatus worst = QueryStatus::Ok;
    for (const QueryResult &result : results)
        worst = worseStatus(worst, result.status);
    return worst;
}

namespace {

// One station's options, for what is said of it.
QueryOptions stationOptions(const QueryOptions &options, const ListedStation &listed)
{
    // A copy, so the caller's options keep their own station; checks, names and format carry over
    // unchanged.
    QueryOptions one = options;
    one.station = listed.station;
    return one;
}

QByteArray fleetText(const QueryOptions &options, const QList<ListedStation> &stations,
                     const QList<QueryResult> &results)
{
    QByteArray out;
    for (qsizetype i = 0; i < results.size(); ++i) {
        const QueryResult &result = results[i];
        QString text = QStringLiteral("%1 %2 - %3")
                           .arg(stations[i].label, stateName(result.status),
                                summary(stationOptions(options, stations[i]), result));
        if (result.replied)
            text += QStringLiteral(": ") + result.fields.join(u',');
        // Escaped as a whole, after the fields are joined, so that a line break in a field cannot
        // split a station's line in two.
        out += line(statusText(text));
    }
    return out;
}

QByteArray fleetJson(const QueryOptions &options, const QList<ListedStation> &stations,
                     const QList<QueryResult> &results)
{
    QByteArray out;
    // The result is one JSON object per line, not an array: readers must parse it line by line.
    for (qsizetype i = 0; i < results.size(); ++i)
        out += jsonOutput(stationOptions(options, stations[i]), results[i], stations[i].label);
    return out;
}

// The fleet's status line in words: how many stations were not OK, and why.
QString fleetSummary(const QList<QueryResult> &results)
{
    // Goes with fleetStatus, which gives Unknown for an empty list.
    if (results.isEmpty())
        return QStringLiteral("no stations given");
    int silent = 0, critical = 0, warning = 0, unknown = 0;
    for (const QueryResult &result : results) {
        switch (result.status) {
        case QueryStatus::Ok: break;
        case QueryStatus::Warning: ++warning; break;
        // A Critical without a reply is a station that stayed silent; one with a reply failed a
        // check. The two are counted apart.
        case QueryStatus::Critical: ++(result.replied ? critical : silent); break;
        case QueryStatus::Unknown: ++unknown; break;
        }
    }
    const int notOk = silent + critical + warning + unknown;
    if (notOk == 0)
        return QStringLiteral("%1 stations answered").arg(results.size());
    QStringList kinds;
    // The order here is the order in the text. With 5 stations, 1 silent and 2 at warning, it
    // reads "3 of 5 stations: 1 silent, 2 warning".
    const std::pair<int, const char *> counts[] = {
        {silent, "silent"}, {critical, "critical"}, {unknown, "unknown"}, {warning, "warning"}};
    for (const auto &[count, kind] : counts) {
        if (count > 0)
            kinds.append(QStringLiteral("%1 %2").arg(count).arg(QLatin1String(kind)));
    }
    return QStringLiteral("%1 of %2 stations: %3").arg(notOk).arg(results.size()).arg(kinds.join(QStringLiteral(", ")));
}

// One status line for the fleet, each station's performance data in it, and
// a line per station as long output.
QByteArray fleetNagios(const QueryOptions &options, const QList<ListedStation> &stations,
                       const QList<QueryResult> &results, qint64 systemDrops)
{
    QStringList data;
    // Shared by all stations, because their data ends up on one line: two stations labelled
    // "north" must not both give 'north time'.
    UniqueLabels taken;
    QByteArray longOutput;
    for (qsizetype i = 0; i < results.size(); ++i) {
        const QueryResult &result = results[i];
        // Takes the fleet's options as they are: the label is passed separately, and
        // performanceData does not read options.station.
        data.append(performanceData(options, result, taken, stations[i].label));
        longOutput += line(statusText(QStringLiteral("%1: %2 - %3")
                                          .arg(stations[i].label, stateName(result.status),
                                               summary(stationOptions(options, stations[i]), result))));
    }
    QString text = fleetSummary(results);
    if (systemDrops > 0)
        text += QStringLiteral("; %1 datagrams dropped by this machine").arg(systemDrops);
    // The status line has to come first, as the engine takes the lines after it as long output.
    // Its state is the worst of the stations.
    return line(QStringLiteral("SOH %1 - %2 | %3")
                    .arg(stateName(fleetStatus(results)), statusText(text), data.join(u' ')))
        + longOutput;
}

} // namespace

QueryOutput formatFleetResults(const QueryOptions &options, const QList<ListedStation> &stations,
                               const QList<QueryResult> &results, qint64 systemDrops)
{
    QueryOutput output;
    switch (options.format) {
    case QueryFormat::Nagios:
        output.standardOutput = fleetNagios(options, stations, results, systemDrops);
        // The drops are already in the status line, so the note on standard error below is left to
        // the other formats.
        return output;
    case QueryFormat::Json: output.standardOutput = fleetJson(options, stations, results); break;
    case QueryFormat::Text: output.standardOutput = fleetText(options, stations, results); break;
    }
    // Kept off standard output, where it would mix with the station lines or break a reader of the
    // JSON.
    if (systemDrops > 0)
        output.standardError =
            line(QStringLiteral("peer_a: this machine dropped %1 datagrams during the query (its receive buffer was "
                                "full): stations without a reply are UNKNOWN, not CRITICAL")
                     .arg(systemDrops));
    return output;
}
