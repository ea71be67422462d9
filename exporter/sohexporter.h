#pragma once

#include "probemetrics.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

#include <chrono>

class Prober;
class QTcpSocket;

// How many connections the exporter keeps, and for how long.
struct ConnectionLimits
{
    int total = 2048; // all clients together
    // From one client address. As many as all by default: one Prometheus
    // server scrapes thousands of stations at once from one address; idle
    // and slow clients are kept in check by the idle and request limits and
    // by a newcomer taking the place of the longest-idle connection.
    int perClient = 2048;
    std::chrono::seconds idle{600};   // quiet between requests (longer than Prometheus keeps its own)
    std::chrono::seconds request{10}; // to send a whole request once its first byte came
};

// Takes connections up to a bound, and drops a connection that sits idle,
// that takes too long to send its request, that sends more than a request's
// worth without being answered, or that lets answers pile up unread: whoever
// reaches the port cannot make the exporter keep without end what it is
// sent or what it answers. One client takes a small share of the
// connections at most, and when all are taken a new connection is kept in
// place of the one idle the longest: idle clients lock nobody out.
class BoundedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxUnread = 1024 * 1024;   // answer bytes a client leaves unread
    static constexpr qint64 kMaxUnanswered = 16 * 1024; // request bytes sent since the last answer

    explicit BoundedTcpServer(const ConnectionLimits &limits, QObject *parent = nullptr);
    int openConnections() const { return int(m_connections.size()); }
    // Connections refused or dropped, since the start.
    qint64 dropped() const { return m_dropped; }
    // The request on socket was read whole and is being answered.
    void requestTaken(QTcpSocket *socket);

protected:
    void incomingConnection(qintptr handle) override;

private:
    struct Connection
    {
        qint64 lastActiveMs = 0;
        qint64 requestStartMs = -1; // the first byte of a request not yet read whole; -1: none
        qint64 unanswered = 0;
        QString client;
    };
    void received(QTcpSocket *socket);
    void forget(QTcpSocket *socket);
    void drop(QTcpSocket *socket);
    bool dropLongestIdle();
    void sweep();

    ConnectionLimits m_limits;
    QHash<QTcpSocket *, Connection> m_connections;
    QHash<QString, int> m_perClient;
    QElapsedTimer m_clock;
    QTimer m_sweep;
    qint64 m_dropped = 0;
};

// peer A as a Prometheus exporter: GET /probe?target=STATION asks the
// station and answers with what it said (probemetrics.h); GET /metrics gives
// the exporter's own counts. With a list of stations, only those may be
// probed; at most kMaxProbes probes run at once.
class SohExporter : public QAbstractHttpServer
{
    Q_OBJECT
public:
    static constexpr int kMaxProbes = 4096;

    // series: what each probe shows of a reply's fields.
    SohExporter(Prober *prober, const FieldSeries &series, const ConnectionLimits &limits = ConnectionLimits(),
                QObject *parent = nullptr);

    // Takes HTTP requests at address and port (0 for any free one).
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const;

    // The only stations that may be probed, as given; empty for any.
    void setAllowedStations(const QStringList &stations);

    ExporterCounts counts() const;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    // probe: a probe request refused, counted with the probes; else a request for nothing served.
    void refuse(QTcpSocket *socket, bool head, int status, const QString &reason, bool probe);

    Prober *m_prober = nullptr;
    BoundedTcpServer *m_tcp = nullptr;
    ConnectionLimits m_limits;
    QElapsedTimer m_clock;
    QSet<QString> m_allowed;
    ExporterCounts m_counts;
};
