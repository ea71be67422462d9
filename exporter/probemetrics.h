#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What one probe of a station found.
struct ProbeOutcome
{
    bool answered = false;
    double seconds = 0; // from the first request to the reply
    int requests = 0;   // requests sent
    QStringList fields; // the reply's fields, by the window's rules
    QString reason;     // why there is no reply
};

// The exporter's own counts since it started.
struct ExporterCounts
{
    qint64 probes = 0;
    qint64 replies = 0;
    qint64 timeouts = 0;
    qint64 refused = 0;      // probes answered with an HTTP error
    qint64 ignored = 0;      // datagrams from no probed station
    qint64 systemDrops = -1; // -1 where the system does not tell
    qint64 running = 0;      // probes under way now
};

// Longest field text given as a label value; longer ones are cut.
inline constexpr int kMaxLabelText = 200;

// The probe as Prometheus' text format (version 0.0.4): soh_up,
// soh_reply_duration_seconds, soh_requests, soh_fields, soh_field_value for
// each field that starts with a number and soh_field_info for each other;
// fields carry a "name" label where names gives one.
QByteArray formatProbeMetrics(const ProbeOutcome &outcome, const QStringList &names);
QByteArray formatExporterMetrics(const ExporterCounts &counts);

// A label value as the text format writes it: \, " and line feeds escaped.
QString escapeLabelValue(const QString &value);
