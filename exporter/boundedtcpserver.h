#pragma once

#include "webconfig.h"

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
    // Idle connections of one client address. A client past its share
    // gives up its own longest-idle ones; one with every connection busy (a
    // Prometheus server scraping thousands of stations at once) may hold
    // more, as the total allows.
    int perClient = 256;
    // A connection this new, or answered this recently, is not yet idle:
    // its client may not have had the time to send its request.
    std::chrono::milliseconds settling{1000};
    std::chrono::seconds idle{600}; // quiet between requests (longer than Prometheus keeps its own)
    std::chrono::seconds request{
        10};                         // to send a whole request head once its first byte came, or finish a TLS handshake
    std::chrono::seconds answer{70}; // to be answered, at most (the longest probe, and a margin)
};

// Takes HTTP connections up to a bound, each an HttpConnection, and drops a
// connection that sits idle, that takes too long to send its request, or
// that leaves its answers unread: whoever reaches the port cannot make the
// exporter keep without end what it is sent or what it answers. One client
// keeps a share of idle connections at most, and when all are taken a
// newcomer is kept in place of the connection idle the longest: idle
// clients lock nobody out. With a TLS configuration, every
// connection is encrypted.
class BoundedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit BoundedTcpServer(const ConnectionLimits &limits, QObject *parent = nullptr);
    void setTlsConfiguration(const QSslConfiguration &tls) { m_tls = tls; }
    // What a client's certificate must be, checked once its handshake is done.
    void setClientRule(const WebConfig &web) { m_clientRule = web; }
    // Header lines added to every answer of the connections opened from now on.
    void setEveryAnswerHeaders(const QByteArray &lines) { m_everyAnswer = lines; }
    int openConnections() const { return int(m_connections.size()); }
    int connectionLimit() const { return m_limits.total; }
    // Connections since the start: taken in; refused as they came (all
    // taken, or no descriptor left); and dropped once open (idle too long,
    // too slow, or given way to a newcomer).
    qint64 accepted() const { return m_accepted; }
    qint64 refused() const { return m_refused; }
    qint64 dropped() const { return m_dropped; }

signals:
    void connectionOpened(HttpConnection *connection);

protected:
    void incomingConnection(qintptr handle) override;

private:
    void forget(HttpConnection *connection, const QString &client);
    void drop(HttpConnection *connection);
    // Drops the connection with no request under way that was quiet the
    // longest: of client, or of anyone when client is empty; only one past
    // its settling time, or any.
    bool dropLongestIdle(const QString &client, bool settledOnly);
    // The client address that holds the most connections.
    QString largestClient() const;
    void sweep();

    ConnectionLimits m_limits;
    QSet<HttpConnection *> m_connections;
    QHash<QString, int> m_perClient;
    QTimer m_sweep;
    qint64 m_accepted = 0;
    qint64 m_refused = 0;
    qint64 m_dropped = 0;
    std::optional<QSslConfiguration> m_tls;
    WebConfig m_clientRule;
    QByteArray m_everyAnswer;
};
