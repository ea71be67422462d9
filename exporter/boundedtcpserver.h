#pragma once

#include <QHash>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <optional>

#include <QSslConfiguration>

class HttpConnection;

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
    std::chrono::seconds request{10}; // to send a whole request head once its first byte came
    std::chrono::seconds answer{70};  // to be answered, at most (the longest probe, and a margin)
};

// Takes HTTP connections up to a bound, each an HttpConnection, and drops a
// connection that sits idle, that takes too long to send its request, or
// that leaves its answers unread: whoever reaches the port cannot make the
// exporter keep without end what it is sent or what it answers. When all
// are taken, a newcomer is kept in place of the connection idle the
// longest: idle clients lock nobody out. With a TLS configuration, every
// connection is encrypted.
class BoundedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit BoundedTcpServer(const ConnectionLimits &limits, QObject *parent = nullptr);
    void setTlsConfiguration(const QSslConfiguration &tls) { m_tls = tls; }
    int openConnections() const { return int(m_connections.size()); }
    // Connections refused or dropped, since the start.
    qint64 dropped() const { return m_dropped; }

signals:
    void connectionOpened(HttpConnection *connection);

protected:
    void incomingConnection(qintptr handle) override;

private:
    void forget(HttpConnection *connection);
    void drop(HttpConnection *connection);
    bool dropLongestIdle();
    void sweep();

    ConnectionLimits m_limits;
    QSet<HttpConnection *> m_connections;
    QHash<QString, int> m_perClient;
    QTimer m_sweep;
    qint64 m_dropped = 0;
    std::optional<QSslConfiguration> m_tls;
};
