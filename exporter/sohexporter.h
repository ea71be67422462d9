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

// Takes connections up to a bound, and drops a connection that sits idle,
// that sends more than a request's worth without being answered, or that
// lets answers pile up unread: whoever reaches the port cannot make the
// exporter keep without end what it is sent or what it answers.
class BoundedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    static constexpr int kMaxConnections = 2048;
    static constexpr std::chrono::seconds kIdleLimit{30};
    static constexpr qint64 kMaxUnread = 1024 * 1024;   // answer bytes a client leaves unread
    static constexpr qint64 kMaxUnanswered = 16 * 1024; // request bytes sent since the last answer

    explicit BoundedTcpServer(QObject *parent = nullptr);
    int openConnections() const { return int(m_connections.size()); }
    // Connections refused or dropped, since the start.
    qint64 dropped() const { return m_dropped; }

protected:
    void incomingConnection(qintptr handle) override;

private:
    struct Connection
    {
        qint64 lastActiveMs = 0;
        qint64 unanswered = 0;
    };
    void received(QTcpSocket *socket);
    void drop(QTcpSocket *socket);
    void sweep();

    QHash<QTcpSocket *, Connection> m_connections;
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
    SohExporter(Prober *prober, const FieldSeries &series, QObject *parent = nullptr);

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
    void refuse(QTcpSocket *socket, bool head, int status, const QString &reason);

    Prober *m_prober = nullptr;
    BoundedTcpServer *m_tcp = nullptr;
    QElapsedTimer m_clock;
    QSet<QString> m_allowed;
    ExporterCounts m_counts;
};
