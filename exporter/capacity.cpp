#include "capacity.h"

#include <QLocale>

#include <algorithm>

namespace {

// What a silent station's probe holds its connection for, of the scrape's timeout.
constexpr double kScrapeMarginSeconds = 0.5;
// Descriptors for all but the connections: the UDP socket, the files, the
// name lookups, the port's sharers, Qt's own.
constexpr qint64 kReservedFiles = 256;

} // namespace

int Capacity::answering(double interval) const
{
    return int(double(maxRate) * interval);
}

int Capacity::silent(double interval, double timeout) const
{
    const double held = std::max(0.1, timeout - kScrapeMarginSeconds);
    const double byConnections = double(connections) * interval / held;
    const double byRate = double(maxRate) * interval / double(1 + retries);
    return int(std::min(byConnections, byRate));
}

QString Capacity::said() const
{
    const QLocale english(QLocale::English);
    return QStringLiteral("%1 connections and --max-rate %2 serve about %3 stations scraped every 15 s if they "
                          "answer, %4 if all are silent (10 s timeout, %5 retries); for more, raise --max-rate "
                          "or shard the stations over more exporters")
        .arg(english.toString(connections), QString::number(maxRate), english.toString(answering(15)),
             english.toString(silent(15, 10)), QString::number(retries));
}

int connectionsForOpenFiles(qint64 openFiles)
{
    return int(std::clamp<qint64>(openFiles - kReservedFiles, 64, 16384));
}
