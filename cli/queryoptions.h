#pragma once

#include "fieldcheck.h"
#include "sohprotocol.h"

#include <QList>
#include <QString>
#include <QStringList>

// What one headless SOH query asks, how it judges the reply, and how it
// prints.

enum class QueryFormat { Text, Json, Nagios };

struct QueryOptions
{
    QString station;           // as given; the built-in default station when none was
    double timeoutSeconds = 2; // the whole query's limit, its retries included
    int retries = 0;
    QueryFormat format = QueryFormat::Text;
    quint16 localPort = kLocalPort;
    QStringList names; // the reply's fields by position; empty where unnamed
    QList<FieldCheck> checks;
};
