#pragma once

#include "checkstatus.h"

#include <QDateTime>

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>

// How one headless SOH query ended.

struct QueryResult
{
    QueryStatus status = QueryStatus::Unknown;
    QString reason;       // why it is not OK: the judged fields, or why the query could not be made
    bool replied = false; // a reply came
    QHostAddress from;    // where the reply came from
    QStringList fields;   // the reply's fields, trimmed
    qint64 elapsedMs = 0; // from the first request to the reply, or to giving up
    int attempts = 0;     // requests sent
    // Datagrams this machine dropped (its receive buffer full) while the
    // station waited in vain: its reply may have been among them.
    qint64 droppedMeanwhile = 0;
    QDateTime finishedAt;              // UTC
    QStringList log;                   // with --verbose: what the query did, a line a step
    std::optional<double> clockOffset; // with --time-field: the station's clock less this machine's, in seconds
    QString clockProblem;              // why there is none
};
