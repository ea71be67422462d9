#pragma once

#include <QString>

// What one exporter can serve with its limits, as Prometheus scrapes it:
// each scrape of a station holds a connection until its probe ends (at
// most the scrape's timeout less half a second, for a silent station) and
// sends one request, or 1 + retries when the station stays silent.
struct Capacity
{
    int connections = 0; // HTTP connections kept at most
    int maxRate = 0;     // requests a second at most (--max-rate)
    int retries = 0;

    // Stations scraped every interval seconds with the given timeout that
    // the exporter can serve when all answer, and when all are silent.
    int answering(double interval) const;
    int silent(double interval, double timeout) const;
    // The line said at start, for Prometheus' defaults (every 15 s, 10 s timeout).
    QString said() const;
};

// The connections kept at most with this many open files allowed: all but
// a reserve for the rest of the exporter, between 64 and 16,384.
int connectionsForOpenFiles(qint64 openFiles);
