#pragma once

#include "sohprotocol.h"

#include <QString>

// What one headless SOH query asks, and how it prints.

enum class QueryFormat { Text, Json, Nagios };

struct QueryOptions
{
    QString station; // as given; the built-in default station when none was
    double timeoutSeconds = 2;
    int retries = 0;
    QueryFormat format = QueryFormat::Text;
    quint16 localPort = kLocalPort;
};
