#pragma once

#include "fleetendpoint.h"
#include "probemetrics.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

struct BindError;

// Probes stations over one UDP socket, by the same address, name and reply
// rules as the window: each probe sends the SOH request (again, within its
// limit, as retries allow) and ends with the first reply from the station's
// address, or with none when its limit is up. Probes of the same station at
// the same time share their requests and their reply.
class Prober : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const ProbeOutcome &)>;

    explicit Prober(int retries, QObject *parent = nullptr);

    // How an outcome is written for the probes' clients: made once for
    // every probe that shares the outcome, as its body.
    void setFormat(std::function<QByteArray(const ProbeOutcome &)> format) { m_format = std::move(format); }

    // Requests sent per second at most, all probes together; retries wait
    // their turn, and a probe whose limit is up before its first request
    // could go fails as rate_limited.
    void setMaxRate(int perSecond);

    BindError bind(quint16 localPort);
    quint16 localPort() const;

    // Probes station (as the operator would type it) for at most limit.
    // done is called once, perhaps before probe() returns; never once
    // context is gone.
    void probe(const QString &station, std::chrono::milliseconds limit, QObject *context, Done done);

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
        qint64 attemptMs = 0; // time between requests
        int requests = 0;
        qint64 firstDeadlineMs = 0; // the earliest of its waiters' deadlines
        bool queued = false;        // a request waits for its turn under the rate
        quint64 serial = 0;         // tells this flight from a later one of the same index
        std::vector<Waiter> waiters;
        QStringList log; // what the flight did, for ?debug=true
    };

    void sendRequest(int station);
    void transmit(int station);
    void refill(qint64 now);
    void sendQueued(qint64 now);
    void tick();
    void handleDatagram(int station, QByteArrayView datagram);
    void fail(int station, FleetEndpoint::Failure failure, const QString &reason);
    void note(Flight &flight, const QString &step) const;
    // Ends the flight: every waiter gets outcome (with the flight's requests).
    void finish(int station, ProbeOutcome outcome);
    void deliver(std::vector<Waiter> &waiters, ProbeOutcome &outcome);

    FleetEndpoint *m_endpoint = nullptr;
    int m_retries = 0;
    int m_running = 0;
    std::function<QByteArray(const ProbeOutcome &)> m_format;
    QTimer m_tick;
    QElapsedTimer m_clock;
    std::unordered_map<int, Flight> m_flights; // by the endpoint's station index
    QHash<QString, int> m_stationOf;           // the station's text, trimmed and in lower case
    quint64 m_nextSerial = 0;
    // Requests sent at most per second, and those that may go now (a tenth
    // of a second's worth at most, so that a burst is spread).
    double m_rate = 1000;
    double m_tokens = 100;
    qint64 m_refilledMs = 0;
    std::deque<std::pair<int, quint64>> m_waitingTurn; // station and flight serial
};
