#pragma once

#include "datagrambatch.h"
#include "queryoptions.h"
#include "queryresult.h"
#include "stationlist.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <deque>
#include <vector>

class FleetEndpoint;

// Asks one station, or many from one socket: requests go out at a bounded
// pace (options.ratePerSecond), replies are matched to stations by their
// sender, and each station has its own time limit, retries and judgement.
// A single query is a fleet of one. finished() gives the results in the
// order of the stations.
class FleetQuery : public QObject
{
    Q_OBJECT
public:
    FleetQuery(const QueryOptions &options, const QList<ListedStation> &stations, QObject *parent = nullptr);

    // Starts the query; finished() follows, from the event loop.
    void start();
    // Datagrams this machine dropped during the query (0 where it does not tell).
    qint64 systemDrops() const { return m_drops; }

signals:
    // The local port is held by another socket: the query tries it again
    // within its time.
    void waitingForPort();
    void finished(const QList<QueryResult> &results);

private:
    struct Station
    {
        QueryResult result;
        qint64 firstSentMs = -1;
        bool done = false;
    };
    struct InFlight
    {
        qint64 deadlineMs;
        int station;
        int attempt;
    };

    void bindAndStart();
    void bindAndSend();
    void tick();
    void sendDue(qint64 nowMs);
    void expireDue(qint64 nowMs);
    void handleDatagram(int station, QByteArrayView datagram, const AddressKey &sender);
    void finishStation(int station, QueryStatus status, const QString &reason = QString(), qint64 dropped = 0);
    void finishAll(QueryStatus status, const QString &reason);
    qint64 limitMs() const;
    qint64 dropsSoFar() const;

    QueryOptions m_options;
    FleetEndpoint *m_endpoint = nullptr;
    std::vector<Station> m_stations;
    std::deque<int> m_toSend;        // stations whose next request is due, retries first
    std::deque<InFlight> m_inFlight; // in the order sent, so by deadline
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_sent = 0; // requests sent since the start, for the pace
    qint64 m_sendingSinceMs = 0;
    int m_left = 0;             // stations not done
    qint64 m_dropsAtStart = -1; // the socket's drop count once bound; -1 where the system does not tell
    qint64 m_drops = 0;
    qint64 m_attemptMs = 1; // time for each request, set once bound
    bool m_waitedForPort = false;
};
