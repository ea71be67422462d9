#pragma once

#include "probemetrics.h"
#include "stationasker.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

struct BindError;

// Probes stations over one UDP socket with the query's engine (StationAsker),
// by the same address, name and reply rules as the window: each probe sends
// the SOH request (again, within its limit, as retries allow) and ends with
// the first reply from the station's address, or with none when its limit is
// up. Probes of the same station at the same time share their requests and
// their reply; each ends at its own limit.
class Prober : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const ProbeOutcome &)>;

    explicit Prober(int retries, QObject *parent = nullptr);
    // The reply's field (from 0) that holds the station's time, for the
    // clock's offset; -1 for none.
    void setTimeField(int field) { m_timeField = field; }

    // How an outcome is written for the probes' clients: made once for
    // every probe that shares the outcome, as its body.
    void setFormat(std::function<QByteArray(const ProbeOutcome &)> format) { m_format = std::move(format); }

    // Requests sent per second at most, all probes together; retries wait
    // their turn, and a probe whose first request could not go within its
    // limit fails as rate_limited at once, not when its limit is up.
    void setMaxRate(int perSecond);
    int maxRate() const { return m_maxRate; }
    // Requests sent since the start, retries included; probes that failed
    // as rate_limited.
    qint64 requestsSent() const;
    qint64 rateLimited() const { return m_rateLimited; }

    // Other users whose peer A may ask through the exporter, and it through theirs.
    void sharePortWith(const QStringList &users);
    BindError bind(quint16 localPort);
    quint16 localPort() const;

    // Probes station (as the operator would type it, address as
    // parseStationAddress() read it) for at most limit.
    // done is called once, perhaps before probe() returns; never once
    // context is gone.
    void probe(const QString &station, const StationAddress &address, std::chrono::milliseconds limit, QObject *context,
               Done done);

    // Probes under way, those that share a station counted each.
    int running() const { return m_running; }
    qint64 ignoredCount() const;
    qint64 systemDropCount() const;

private:
    struct Waiter
    {
        QPointer<QObject> context;
        Done done;
        qint64 deadlineMs = 0;
    };
    struct Flight
    {
        QString key;
        qint64 startMs = 0;
        int requests = 0;
        QDateTime lastSent; // when its last request went
        quint64 serial = 0; // tells this flight from a later one with the same id
        std::vector<Waiter> waiters;
        QStringList log; // what the flight did, for ?debug=true
    };

    // A waiter's limit, for the timer.
    struct Deadline
    {
        qint64 atMs = 0;
        int id = 0;
        quint64 serial = 0;
        bool operator>(const Deadline &other) const { return atMs > other.atMs; }
    };

    void armDeadlines();
    void tick();
    void handleReply(int id, const QStringList &fields);
    void fail(int id, SendFailure failure, const QString &reason);
    void timeOut(int id);
    // Ends the flight for the late waiters, its last, without a reply.
    void endWithoutReply(int id, std::vector<Waiter> &late);
    void note(Flight &flight, const QString &step) const;
    // The outcome of waiters whose time is up without a reply.
    ProbeOutcome noReply(const Flight &flight);
    // Ends the flight: every waiter gets outcome (with the flight's requests).
    void finish(int id, ProbeOutcome outcome);
    void deliver(std::vector<Waiter> &waiters, ProbeOutcome &outcome);

    StationAsker *m_asker = nullptr;
    int m_timeField = -1;
    int m_retries = 0;
    int m_running = 0;
    int m_maxRate = 0;
    qint64 m_rateLimited = 0;
    std::function<QByteArray(const ProbeOutcome &)> m_format;
    QTimer m_tick;
    QElapsedTimer m_clock;
    std::unordered_map<int, Flight> m_flights; // by the asker's id
    QHash<QString, int> m_stationOf;           // the station's text, trimmed and in lower case
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> m_deadlines;
    qint64 m_armedAtMs = 0; // when the timer, while active, wakes
    quint64 m_lastSerial = 0;
};
