/*
 * Turns a probe's outcome and the exporter's own counts into Prometheus text, and a failed probe
 * into one logfmt line. Each function works from its arguments and keeps nothing between calls, so
 * the caller decides which blocks make up a page. Headers of the longer bodies go through
 * family(), ahead of the family's samples, while the two short blocks spell theirs out. Texts from
 * the operator or a station pass through escapeLabelValue() before they become label values, and
 * doubles go through number().
 */
#include "probemetrics.h"

#include "leadingnumber.h"

#include <QLocale>
#include <QTextStream>

#include <algorithm>

namespace {

// The help text goes out as it stands, so it must hold no line feed, and a backslash in it would
// have to be escaped by the caller.
void family(QTextStream &out, const char *name, const char *type, const char *help)
{
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}

// A family of one series without labels, and its value.
void single(QTextStream &out, const char *name, const char *type, const char *help, qint64 value)
{
    family(out, name, type, help);
    out << name << ' ' << value << '\n';
}

// Writes the fewest digits that read back as the same double, with a point whatever the system's
// locale: 0.1 gives 0.1, not a long tail of digits.
QString number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Fields count from 1 in labels but names from 0, hence field - 1. With the names volt and temp,
// field 2 gives field="2",name="temp"; field 3 lies past the list, value() returns an empty
// string, and the label is field="3" alone.
QString fieldLabels(int field, const QStringList &names)
{
    QString labels = QStringLiteral("field=\"%1\"").arg(field);
    const QString name = names.value(field - 1);
    if (!name.isEmpty())
        labels += QStringLiteral(",name=\"%1\"").arg(escapeLabelValue(name));
    return labels;
}

} // namespace

// Goes through the text once, so that a backslash added here is not escaped again, as a chain of
// replacements in the wrong order would do. The text a"b comes out as a\"b, and a line feed as the
// two characters \n, which keeps a sample on one line.
QString escapeLabelValue(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'"')
            escaped += QStringLiteral("\\\"");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else
            escaped += c;
    }
    return escaped;
}

QByteArray formatProbeMetrics(const ProbeOutcome &outcome, const FieldSeries &series)
{
    QString text;
    QTextStream out(&text);
    family(out, "soh_up", "gauge", "1 when the station answered the probe, else 0.");
    out << "soh_up " << (outcome.answered ? 1 : 0) << '\n';
    family(out, "soh_requests", "gauge", "SOH requests the probe sent.");
    out << "soh_requests " << outcome.requests << '\n';
    // Without a reply, the duration and the field count have no meaning, so their families are
    // left out rather than given as 0, which would read as a measurement.
    if (!outcome.answered) {
        family(out, "soh_probe_failed", "gauge", "1, with why the probe found no reply.");
        out << "soh_probe_failed{reason=\"" << escapeLabelValue(outcome.failure) << "\"} 1\n";
        out.flush();
        return text.toUtf8();
    }

    family(out, "soh_reply_duration_seconds", "gauge", "Time from the probe's first request to the reply.");
    out << "soh_reply_duration_seconds " << number(outcome.seconds) << '\n';
    if (outcome.clockOffset) {
        family(out, "soh_station_clock_offset_seconds", "gauge",
               "The station's clock less this machine's, from the reply's time field and half the round trip.");
        out << "soh_station_clock_offset_seconds " << number(*outcome.clockOffset) << '\n';
    }
    family(out, "soh_fields", "gauge", "Fields in the reply.");
    out << "soh_fields " << outcome.fields.size() << '\n';

    // Samples are gathered before any header is written: the format wants a family's samples
    // together, and a family without samples then gets no header either.
    QString values;
    // A reply of 1500 fields has only fields 1 to 1000 looked at here, while soh_fields above
    // still says 1500.
    const int shown = std::min<int>(int(outcome.fields.size()), kMaxFieldSeries);
    for (int i = 0; i < shown; ++i) {
        if (const std::optional<LeadingNumber> value = leadingNumber(outcome.fields[i]))
            values +=
                QStringLiteral("soh_field_value{%1} %2\n").arg(fieldLabels(i + 1, series.names), number(value->value));
    }
    QString infos;
    // The operator's list bounds this loop, not kMaxFieldSeries, so field 1200 can be shown if
    // asked for. Positions count from 0 and must not be negative; one past the reply's end is
    // skipped. A position listed twice would give the same series twice.
    for (const int i : series.infoFields) {
        // The text is cut before it is escaped, so the cut never splits an escape; the label can
        // therefore be longer than kMaxLabelText. Both texts go into one arg() call, which leaves
        // a "%2" inside a station's text as it is.
        if (i < outcome.fields.size())
            infos +=
                QStringLiteral("soh_field_info{%1,value=\"%2\"} 1\n")
                    .arg(fieldLabels(i + 1, series.names), escapeLabelValue(outcome.fields[i].left(kMaxLabelText)));
    }
    if (!values.isEmpty()) {
        family(out, "soh_field_value", "gauge", "The leading number of each reply field that starts with one.");
        out << values;
    }
    if (!infos.isEmpty()) {
        family(out, "soh_field_info", "gauge", "The text of each field the exporter was asked to show, as a label.");
        out << infos;
    }
    out.flush();
    return text.toUtf8();
}

// A complete block with its own header and closing line feed, so that it can follow a body that
// several probes share while the duration differs between them.
QByteArray formatProbeDuration(double seconds)
{
    return "# HELP soh_probe_duration_seconds How long the probe took, whatever its outcome.\n"
           "# TYPE soh_probe_duration_seconds gauge\n"
           "soh_probe_duration_seconds "
        + number(seconds).toUtf8() + '\n';
}

// Built like formatProbeDuration(), and in the same unit, so that the two series can be compared
// directly.
QByteArray formatProbeTimeout(double seconds)
{
    return "# HELP soh_probe_timeout_seconds The time the probe was given.\n"
           "# TYPE soh_probe_timeout_seconds gauge\n"
           "soh_probe_timeout_seconds "
        + number(seconds).toUtf8() + '\n';
}

// The target and the detail are free text and go in quotes. The failure goes in bare, so it has to
// be a single word such as no_reply: a space in it would break the line into wrong keys.
QByteArray formatProbeFailureLog(const QString &target, const ProbeOutcome &outcome, double seconds)
{
    // A value in logfmt's quotes: its quotes and backslashes escaped, its
    // control characters (a line end from a target) shown as escapes.
    const auto quotedValue = [](const QString &text) {
        QString out = QStringLiteral("\"");
        // The limit of 300 counts characters before escaping, so the quoted value may be longer.
        const QString shown = text.left(300);
        for (const QChar c : shown) {
            if (c == u'"' || c == u'\\')
                out += u'\\';
            // Two hexadecimal digits, padded with 0: a line feed becomes \x0a, and one log entry
            // stays one line.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
            else
                out += c;
        }
        return out + u'"';
    };
    // All four values go into a single arg() call, so that a "%2" in a target is not taken for a
    // place to fill.
    return QStringLiteral("level=warn msg=\"probe failed\" target=%1 reason=%2 duration_seconds=%3 detail=%4\n")
        .arg(quotedValue(target), outcome.failure, number(seconds), quotedValue(outcome.reason))
        .toUtf8();
}

// Whole numbers without labels go through single(). The build info has labels and the reload time
// is a double, so those two call family() and write their sample themselves.
QByteArray formatExporterMetrics(const ExporterCounts &counts)
{
    QString text;
    QTextStream out(&text);
    family(out, "soh_exporter_build_info", "gauge", "The exporter's version, and the Qt it runs with.");
    // qVersion() names the Qt library loaded at run time, which can differ from the one compiled
    // against. The sample's value is fixed at 1; the labels hold the information.
    out << "soh_exporter_build_info{version=\"" << PEERA_VERSION << "\",qt=\"" << qVersion() << "\"} 1\n";
    single(out, "soh_exporter_probes_total", "counter", "Probes asked for.", counts.probes);
    single(out, "soh_exporter_replies_total", "counter", "Probes that a station answered.", counts.replies);
    single(out, "soh_exporter_timeouts_total", "counter", "Probes with no reply within their limit.", counts.timeouts);
    single(out, "soh_exporter_failures_total", "counter",
           "Probes that could not ask their station: its address, its name, or a refused send.", counts.failures);
    single(out, "soh_exporter_refused_total", "counter", "Probe requests refused with an HTTP error.", counts.refused);
    single(out, "soh_exporter_bad_requests_total", "counter", "Requests for nothing the exporter serves.",
           counts.badRequests);
    single(out, "soh_exporter_unauthorized_total", "counter",
           "Requests refused for want of a user and password that pass.", counts.unauthorized);
    single(out, "soh_exporter_datagrams_ignored_total", "counter",
           "Datagrams from senders that no probe asked, ignored.", counts.ignored);
    // With -1 the family is absent, since a 0 would claim that no datagram was dropped.
    if (counts.systemDrops >= 0) {
        single(out, "soh_exporter_system_drops_total", "counter",
               "Datagrams the system dropped with the receive buffer full.", counts.systemDrops);
    }
    single(out, "soh_exporter_probes_running", "gauge", "Probes under way.", counts.running);
    single(out, "soh_exporter_probes_max", "gauge", "Probes under way at most; more are refused with 503.",
           counts.probesMax);
    single(out, "soh_exporter_requests_sent_total", "counter", "Requests sent to stations, retries included.",
           counts.requestsSent);
    single(out, "soh_exporter_max_rate", "gauge", "Requests sent to stations a second at most (--max-rate).",
           counts.maxRate);
    single(out, "soh_exporter_rate_limited_total", "counter",
           "Probes that failed as rate_limited: --max-rate could not send their request within their limit.",
           counts.rateLimited);
    single(out, "soh_exporter_connections_open", "gauge", "HTTP connections open now.", counts.connectionsOpen);
    single(out, "soh_exporter_connections_max", "gauge", "HTTP connections kept at most.", counts.connectionLimit);
    single(out, "soh_exporter_connections_accepted_total", "counter", "HTTP connections taken in.",
           counts.connectionsAccepted);
    single(out, "soh_exporter_connections_refused_total", "counter",
           "HTTP connections refused as they came: all were taken, or no descriptor was left.",
           counts.connectionsRefused);
    single(out, "soh_exporter_connections_dropped_total", "counter",
           "HTTP connections dropped once open: idle or slow too long, or given way to a newcomer.",
           counts.connectionsDropped);
    single(out, "soh_exporter_config_last_reload_successful", "gauge",
           "Whether the last reload of the exporter's files was put in force (1), or refused (0).",
           counts.lastReloadSucceeded ? 1 : 0);
    family(out, "soh_exporter_config_last_reload_success_timestamp_seconds", "gauge",
           "When the exporter's files were last put in force, at a reload or the start.");
    out << "soh_exporter_config_last_reload_success_timestamp_seconds " << number(counts.lastReloadSuccessSeconds)
        << '\n';
    single(out, "soh_exporter_config_reloads_total", "counter", "Reloads of the exporter's files put in force.",
           counts.reloads);
    single(out, "soh_exporter_config_reload_failures_total", "counter",
           "Reloads of the exporter's files refused, the running configuration kept.", counts.reloadFailures);
    out.flush();
    return text.toUtf8();
}
