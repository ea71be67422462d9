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
    int total = 2048; // all clients together (the exporter sets it by its open-file limit)
    // Idle connections of one client address. A client past its share
    // gives up its own longest-idle ones.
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
// keeps a share of idle connections at most; when all are taken, a newcomer
// is kept in place of an idle connection, or else of a busy one of the
// client holding the most, if that one holds more than the newcomer's: the
// clients that want connections share them equally. An answer written is
// never thrown away to make room. With a TLS configuration, every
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
    enum class Quiet { SettledIdle, Idle, Any };
    void refuse(QTcpSocket *socket);
    void forget(HttpConnection *connection, const QString &client);
    // Closes at once, answers under way and all.
    void drop(HttpConnection *connection);
    // Closes an idle connection to make room: it stops counting at once and
    // closes once anything written has gone out.
    void giveWay(HttpConnection *connection);
    // The connection quiet the longest of client (of anyone when client is
    // empty) that is as quiet as asked: idle past its settling time, idle,
    // or any. Of anyone, only clients holding their share of idle
    // connections or more are looked at.
    HttpConnection *longestQuiet(const QString &client, Quiet quiet) const;
    // Makes room by closing that connection, if there is one.
    bool makeRoom(const QString &client, Quiet quiet);

public:
    // How many connections client holds.
    int held(const QString &client) const;

private:
    // The client address that holds the most connections.
    QString largestClient() const;
    void sweep();

    ConnectionLimits m_limits;
    QSet<HttpConnection *> m_connections;
    QHash<QString, QSet<HttpConnection *>> m_byClient;
    QTimer m_sweep;
    qint64 m_accepted = 0;
    qint64 m_refused = 0;
    qint64 m_dropped = 0;
    std::optional<QSslConfiguration> m_tls;
    WebConfig m_clientRule;
    QByteArray m_everyAnswer;
};
