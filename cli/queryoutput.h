#pragma once

#include "queryoptions.h"
#include "queryresult.h"
#include "stationlist.h"

#include <QByteArray>

// What the query prints on standard output and standard error for a result.
struct QueryOutput
{
    QByteArray standardOutput;
    QByteArray standardError;
};

QueryOutput formatQueryResult(const QueryOptions &options, const QueryResult &result);

// A fleet's results, in the order of its stations: text a line each, json a
// line (an object) each, nagios one status line for all, the stations as long
// output and each one's performance data. systemDrops: datagrams this
// machine dropped during the query, said on standard error (in the status
// line for nagios).
QueryOutput formatFleetResults(const QueryOptions &options, const QList<ListedStation> &stations,
                               const QList<QueryResult> &results, qint64 systemDrops = 0);
// The worst state of a fleet's results; UNKNOWN for none.
QueryStatus fleetStatus(const QList<QueryResult> &results);
