#pragma once

#include "endpointcore.h"
#include "stationaddress.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <queue>
#include <vector>

class FleetEndpoint;

// Asks stations for their SOH report over one UDP socket: the one engine of
// the headless query (one station or a fleet) and of the exporter's probes.
//
// Each ask has its own time and retries. Its requests share its time evenly;
// one goes out when the ask is made (or when its turn comes under the rate),
// and again each time a request's share is up while retries are left. An
// ask ends with exactly one of: replied() (the first reply, by the reply
// rule, from the station's address), failed() (no request could go), or
// timedOut() (its time is up without a reply).
//
// A handler of any signal may make or cancel asks, close the asker, or
// delete it.
class StationAsker : public QObject
{
    Q_OBJECT
public:
    struct Ask
    {
        QString station; // as the operator gave it
        qint64 limitMs = 0;
        int retries = 0; // requests after the first, within the limit
        // The time counts from the first request (a fleet's pace may hold a
        // station back, and it waits its turn while the name lookups are at
        // their bound rather than be refused), or from when it was asked (a
        // probe's client waits).
        bool timeFromFirstRequest = false;
    };

    explicit StationAsker(QObject *parent = nullptr);

    // Whether and how the port is shared with this machine's other peer A processes; set before bind().
    void setPortSharing(const PortShare &share);
    BindError bind(quint16 localPort);
    quint16 localPort() const;
    void close();
    // Whether, closed, it still serves processes that asked through it
    // (othersServed() follows once they have gone).
    bool servesOthers() const;
    // From now on newcomers wait for the port, rather than ask through this one.
    void refuseNewcomers();
    // Datagrams from no station asked; those the system dropped (-1 where it does not tell).
    qint64 ignoredCount() const;
    // Requests sent since the start, retries included.
    qint64 requestsSentInAll() const { return m_requestsSent; }
    // How long a first request asked for now would wait for its turn under
    // the rate, those queued before it going first.
    qint64 turnWaitMs() const;
    // Whether its requests go through another peer A that holds the port.
    bool asksThroughHolder() const;
    qint64 systemDropCount() const;
    // Datagrams the system dropped since the socket was bound; 0 where it does not tell.
    qint64 droppedSinceBound() const;
    // Requests sent per second at most, all asks together, with at most
    // burst of them at once: at least what the rate allows in 10 ms (the
    // pace's grain), and one more.
    void setRate(int perSecond, int burst);
    // How long a request waits for its station's name at most.
    void setLookupTimeout(std::chrono::milliseconds timeout);

    // Makes an ask; returns its id, valid until the ask ends (then it may be
    // given to a later ask). Nothing is sent, and nothing raised, before
    // start(id): its first request then goes at once, or waits its turn.
    int ask(const Ask &ask);
    // The same, for a caller that read the station already (address is
    // ask.station as parseStationAddress() read it).
    int ask(const Ask &ask, const StationAddress &address);
    void start(int id);
    // Lets the ask run until limitMs from now, when that is later.
    void extend(int id, qint64 limitMs);
    // Ends the ask with no signal.
    void cancel(int id);
    // Requests the ask has sent, and its time since its first (0 before).
    int requestsSent(int id) const;
    qint64 elapsedMs(int id) const;

signals:
    // A request of the ask waits for its turn under the rate.
    void requestQueued(int id);
    void requestSent(int id, int number);
    void replied(int id, const QStringList &fields, const QHostAddress &from);
    void failed(int id, SendFailure failure, const QString &reason);
    // droppedMeanwhile: datagrams this machine dropped since the socket was
    // bound (its reply may have been among them); 0 where it does not tell.
    void timedOut(int id, qint64 droppedMeanwhile);
    void othersServed();

private:
    struct Asking
    {
        Ask ask;
        bool active = false;
        quint64 serial = 0; // tells this ask from a later one with the same id
        qint64 askedMs = 0;
        qint64 firstSentMs = -1; // -1 before its first request
        qint64 lastSentMs = -1;
        qint64 endMs = -1; // -1 while its time has not begun
        qint64 attemptMs = 1;
        int requests = 0;
        bool queued = false; // waits in m_toSend
    };
    // When to look at an ask again: a retry or its end may be due.
    struct Due
    {
        qint64 atMs = 0;
        int id = 0;
        quint64 serial = 0;
        bool operator>(const Due &other) const { return atMs > other.atMs; }
    };

    void tick();
    void rearm();
    void refill(qint64 now);
    void sendDue(qint64 now);
    void expireDue(qint64 now);
    void send(int id, qint64 now);
    void schedule(int id, qint64 atMs);
    void handleDatagram(int id, QByteArrayView datagram, const AddressKey &sender);
    void handleFailure(int id, SendFailure failure, const QString &reason);
    bool isLive(int id) const;
    template <typename Emit>
    void finishWith(int id, Emit emitEnd);
    void end(int id);

    FleetEndpoint *m_endpoint = nullptr;
    std::vector<Asking> m_asks; // by id: the endpoint's station index
    std::deque<int> m_toSend;   // asks whose next request is due, retries first
    std::priority_queue<Due, std::vector<Due>, std::greater<>> m_due;
    QTimer m_dueTimer;  // the earliest retry or end
    QTimer m_turnTimer; // the next turn under the rate
    QElapsedTimer m_clock;
    quint64 m_lastSerial = 0;
    int m_live = 0;
    qint64 m_dueAtMs = 0;           // when m_dueTimer, while active, wakes
    bool m_waitsForLookups = false; // the next request waits for names to be answered
    double m_rate = 1000;
    double m_burst = 100;
    double m_tokens = 100;
    qint64 m_refilledMs = 0;
    qint64 m_dropsAtBind = -1;
    qint64 m_requestsSent = 0;
};
