#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

// How one headless SOH query ended.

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
