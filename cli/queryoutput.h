#pragma once

#include "queryoptions.h"
#include "queryresult.h"

#include <QByteArray>

// What the query prints on standard output and standard error for a result.
struct QueryOutput
{
    QByteArray standardOutput;
    QByteArray standardError;
};

QueryOutput formatQueryResult(const QueryOptions &options, const QueryResult &result);
