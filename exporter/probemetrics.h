#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What one probe of a station found.
struct ProbeOutcome
{
    bool answered = false;
    double seconds = 0;                // from the first request to the reply
    int requests = 0;                  // requests sent
    QStringList fields;                // the reply's fields, by the window's rules
    QString reason;                    // why there is no reply
    QString failure;                   // why it failed, for a label: kNoReplyFailure, ...
    QString log;                       // what the probe did, a line a step, for ?debug=true
    std::optional<double> clockOffset; // the station's clock less this machine's, in seconds (--time-field)
    QByteArray body;                   // formatProbeMetrics() of it, made once for every probe that shares it
};

// Why a probe found no reply, as the "reason" label of soh_probe_failed: the
// station was silent; or no request could go, for its address, its name (not
// found, or the name server silent), the system's refusal to send, too many
// names being looked up at once, or the exporter's own bound on requests a
// second.
// The reasons a probe fails with, as its soh_probe_failed label says: no
// reply within its limit, the rate that could not send its request, or one
// of the reasons it could not ask its station (Prober).
inline constexpr char kNoReplyFailure[] = "no_reply";
inline constexpr char kRateLimitedFailure[] = "rate_limited";

// Which series a probe gives of a reply's fields: the operator's names for
// them (by position) and the fields whose text is shown (positions from 0).
struct FieldSeries
{
    QStringList names;
    QList<int> infoFields;
};

// The exporter's own counts since it started.
struct ExporterCounts
{
    qint64 probes = 0;
    qint64 replies = 0;
    qint64 timeouts = 0;
    qint64 refused = 0;      // probe requests refused with an HTTP error
    qint64 failures = 0;     // probes that could not ask their station
    qint64 badRequests = 0;  // requests for nothing the exporter serves
    qint64 unauthorized = 0; // requests without a user and password that pass
    qint64 ignored = 0;      // datagrams from no probed station
    qint64 systemDrops = -1; // -1 where the system does not tell
    qint64 running = 0;      // probes under way now
    qint64 probesMax = 0;    // probes under way at most
    // Requests sent to stations since the start, and the most a second;
    // probes that failed as rate_limited.
    qint64 requestsSent = 0;
    qint64 maxRate = 0;
    qint64 rateLimited = 0;
    // HTTP connections: open now, the most kept, and since the start those
    // taken in, refused as they came, and dropped once open.
    qint64 connectionsOpen = 0;
    qint64 connectionLimit = 0;
    qint64 connectionsAccepted = 0;
    qint64 connectionsRefused = 0;
    qint64 connectionsDropped = 0;
    // Reloads of its files since the start: those put in force, those
    // refused; whether the last one was put in force, and when one last was
    // (or the start).
    qint64 reloads = 0;
    qint64 reloadFailures = 0;
    bool lastReloadSucceeded = true;
    double lastReloadSuccessSeconds = 0;
};

// Longest field text given as a label value; longer ones are cut.
inline constexpr int kMaxLabelText = 200;
// Fields given series of their own, the first ones of a reply: a reply of
// many thousand fields still makes a body of bounded size.
inline constexpr int kMaxFieldSeries = 1000;

// The probe as Prometheus' text format (version 0.0.4): soh_up,
// soh_requests, without one soh_probe_failed with its reason, and with a
// reply soh_reply_duration_seconds, soh_fields,
// soh_field_value for each field that starts with a number (leadingNumber())
// and soh_field_info for each field of series.infoFields, its text as a
// label. Fields carry a "name" label where series.names gives one. A station
// gets the same series on every scrape for as long as its reply keeps its
// shape: no text becomes a series unless the operator asks for it.
QByteArray formatProbeMetrics(const ProbeOutcome &outcome, const FieldSeries &series);
// soh_probe_duration_seconds: how long the probe took, whatever its outcome.
QByteArray formatProbeDuration(double seconds);
// soh_probe_timeout_seconds: the time the probe was given, so that a
// duration near it can be seen and alerted on.
QByteArray formatProbeTimeout(double seconds);
QByteArray formatExporterMetrics(const ExporterCounts &counts);

// The log line of a probe that found no reply, in logfmt, for the journal:
// level=warn msg="probe failed" target="..." reason=no_reply duration_seconds=... detail="..."
QByteArray formatProbeFailureLog(const QString &target, const ProbeOutcome &outcome, double seconds);

// A label value as the text format writes it: \, " and line feeds escaped.
QString escapeLabelValue(const QString &value);
