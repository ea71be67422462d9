#pragma once

#include "datagramsocket.h"
#include "queryoptions.h"
#include "queryresult.h"
#include "stationlist.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>

#include <vector>

class StationAsker;

// Asks one station, or many from one socket (StationAsker): requests go out
// at a bounded pace (options.ratePerSecond), and each station has its own
// time limit, retries and judgement. A single query is a fleet of one.
// finished() gives the results in the order of the stations.
class FleetQuery : public QObject
{
    Q_OBJECT
public:
    FleetQuery(const QueryOptions &options, const QList<ListedStation> &stations, QObject *parent = nullptr);

    // Starts the query; finished() follows, from the event loop.
    void start();
    // Datagrams this machine dropped during the query (0 where it does not tell).
    qint64 systemDrops() const { return m_drops; }
    // Whether, done, it still serves other checks of this user that asked
    // through it (it held the port); othersServed() follows once they have gone.
    bool servesOthers() const;
    // From now on other checks wait for the port rather than ask through this one.
    void refuseNewcomers();
    // The query's own time left, from its start.
    qint64 remainingMs() const { return qMax<qint64>(0, limitMs() - m_clock.elapsed()); }

signals:
    // The local port is held by another socket: the query tries it again
    // within its time.
    void waitingForPort();
    void finished(const QList<QueryResult> &results);
    void othersServed();

private:
    void bindAndSend();
    void portNotBound(const BindError &error);
    void askAll();
    void finishStation(int id, QueryStatus status, const QString &reason = QString(), qint64 dropped = 0);
    void finishAll(QueryStatus status, const QString &reason);
    // The reply's verdict, a threshold on the clock's offset included.
    Judgement judgeReply(const QueryResult &result) const;
    // A line of the station's log, with --verbose at level or above.
    void note(int station, int level, const QString &line);
    qint64 limitMs() const;

    QueryOptions m_options;
    StationAsker *m_asker = nullptr;
    QList<QueryResult> m_results;
    QHash<int, QDateTime> m_lastSent;         // by station: when its last request went
    std::vector<int> m_toAsk;                 // the stations that can be asked, by their place
    std::vector<std::vector<int>> m_placesOf; // each ask's stations (their places), by the asker's id
    QList<ListedStation> m_stations;
    QElapsedTimer m_clock;
    int m_left = 0; // stations not done
    qint64 m_drops = 0;
    qint64 m_waitedMs = 0; // for the port, before the first request
    bool m_waitedForPort = false;
};
