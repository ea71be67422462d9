#pragma once

#include "fieldcheck.h"
#include "linkconstants.h"

#include <QList>
#include <QString>
#include <QStringList>

// What one headless SOH query asks, how it judges the reply, and how it
// prints.

enum class QueryFormat { Text, Json, Nagios };

// Requests a fleet query sends per second unless told: a pace that a slow
// radio link to the stations carries, replies included.
inline constexpr int kDefaultRequestRate = 100;
// The longest a query may be given (-t), its retries included.
inline constexpr double kMaxQuerySeconds = 3600;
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
    QStringList sharePortWith; // other users it shares the UDP port with
    int verbosity = 0;         // -v, -vv, -vvv
    int timeField = -1;        // the field (from 0) that holds the station's time; -1 for none

    bool isFleet() const { return stations.size() > 1 || !stationsFile.isEmpty(); }
};
