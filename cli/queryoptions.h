#pragma once

#include "sohprotocol.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

// One headless SOH query: what to ask, and how it ended.

enum class QueryFormat { Text, Json, Nagios };

struct QueryOptions
{
    QString station; // as given; the built-in default station when none was
    double timeoutSeconds = 2;
    int retries = 0;
    QueryFormat format = QueryFormat::Text;
    quint16 localPort = kLocalPort;
};

// Exit statuses by the monitoring-plugin convention.
enum class QueryStatus { Ok = 0, Critical = 2, Unknown = 3 };

struct QueryResult
{
    QueryStatus status = QueryStatus::Unknown;
    QString reason;       // why the query could not be made (Unknown)
    QHostAddress from;    // where the reply came from (Ok)
    QStringList fields;   // the reply's fields, trimmed (Ok)
    qint64 elapsedMs = 0; // from the first request to the reply, or to giving up
    int attempts = 0;     // requests sent
};

// What the query prints on standard output and standard error for a result.
struct QueryOutput
{
    QByteArray standardOutput;
    QByteArray standardError;
};

QueryOutput formatQueryResult(const QueryOptions &options, const QueryResult &result);
