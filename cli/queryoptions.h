#pragma once

#include "fieldcheck.h"
#include "linkconstants.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// What one headless SOH query asks, how it judges the reply, and how it
// prints.

enum class QueryFormat { Text, Json, Nagios };

// Requests a fleet query sends per second unless told: a pace that a slow
// radio link to the stations carries, replies included.
inline constexpr int kDefaultRequestRate = 100;
// The exporter's bound on requests sent per second, whoever asks for them.
inline constexpr int kDefaultExporterRate = 1000;

struct QueryOptions
{
    QString station;           // as given; the built-in default station when none was
    double timeoutSeconds = 2; // the whole query's limit, its retries included
    int retries = 0;
    QueryFormat format = QueryFormat::Text;
    quint16 localPort = kLocalPort;
    QStringList names; // the reply's fields by position; empty where unnamed
    QList<FieldCheck> checks;

    // A fleet: several stations, or a stations file ("-" for standard input).
    QStringList stations;
    QString stationsFile;
    int ratePerSecond = kDefaultRequestRate;

    bool isFleet() const { return stations.size() > 1 || !stationsFile.isEmpty(); }
};

// What peer A as a Prometheus exporter is run with.
struct ExporterOptions
{
    QHostAddress address; // where it takes HTTP requests
    quint16 port = 0;
    quint16 localPort = kLocalPort;     // the UDP port of every probe
    int retries = 0;                    // further requests within a probe's limit
    QStringList names;                  // the reply's fields by position
    QList<int> infoFields;              // positions (from 0) whose text is shown as soh_field_info
    QString stationsFile;               // the only stations it may probe; empty for any
    QString webConfigFile;              // TLS and users; empty for plain HTTP open to anyone
    int maxRate = kDefaultExporterRate; // requests sent per second, at most, for all probes together
};
