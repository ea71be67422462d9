#include "boundedtcpserver.h"

#include "clientcertificaterule.h"

#include "httpconnection.h"

#include <QTcpSocket>

#include <QSslSocket>

BoundedTcpServer::BoundedTcpServer(const ConnectionLimits &limits, QObject *parent)
    : QTcpServer(parent)
    , m_limits(limits)
{
    m_sweep.setInterval(1000);
    connect(&m_sweep, &QTimer::timeout, this, &BoundedTcpServer::sweep);
    m_sweep.start();
    // Out of file descriptors, the server stops taking connections: it takes
    // them again a moment later, when others have closed.
    connect(this, &QTcpServer::acceptError, this, [this] {
        ++m_refused;
        pauseAccepting();
        QTimer::singleShot(100, this, &QTcpServer::resumeAccepting);
    });
}

void BoundedTcpServer::incomingConnection(qintptr handle)
{
    QTcpSocket *socket = nullptr;
    QSslSocket *tls = nullptr;
    if (m_tls) {
        tls = new QSslSocket(this);
        tls->setSslConfiguration(*m_tls);
        socket = tls;
    }
    if (!socket)
        socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    const QString client = socket->peerAddress().toString();
    // At its share, a client gives up one of its own idle connections; with
    // all of them busy, it takes its place among everyone's. When all are
    // taken, the longest-idle connection gives way, or else one of the
    // client that holds the most, however new: a burst of connections that
    // send nothing locks nobody out either.
    if (m_perClient.value(client) >= m_limits.perClient)
        dropLongestIdle(client, true);
    if (m_connections.size() >= m_limits.total && !dropLongestIdle(QString(), true)
        && !dropLongestIdle(largestClient(), false)) {
        ++m_refused;
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_accepted;
    auto *connection = new HttpConnection(socket, this);
    connection->setEveryAnswerHeaders(m_everyAnswer);
    m_connections.insert(connection);
    ++m_perClient[client];
    connect(socket, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    // By then only a QObject is left of it: its client goes along.
    connect(connection, &QObject::destroyed, this, [this, connection, client] { forget(connection, client); });
    if (tls) {
        // A client that fails the handshake (or, when one is asked for, has
        // no certificate signed by the client CA) is closed.
        connect(tls, &QAbstractSocket::errorOccurred, connection,
                [this, connection](QAbstractSocket::SocketError error) {
                    if (error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError
                        || error == QAbstractSocket::SslInvalidUserDataError)
                        drop(connection);
                });
        // What the handshake does not check of a client's certificate.
        connect(tls, &QSslSocket::encrypted, connection, [this, connection, tls] {
            if (!refusalOfClient(m_clientRule, tls->peerCertificate()).isEmpty())
                drop(connection);
        });
        tls->startServerEncryption();
    }
    emit connectionOpened(connection);
}

void BoundedTcpServer::forget(HttpConnection *connection, const QString &client)
{
    if (!m_connections.remove(connection))
        return;
    const auto count = m_perClient.find(client);
    if (count != m_perClient.end() && --*count <= 0)
        m_perClient.remove(client);
}

void BoundedTcpServer::drop(HttpConnection *connection)
{
    if (!m_connections.contains(connection))
        return; // dropped already
    forget(connection, connection->client());
    ++m_dropped;
    connection->abort();
    connection->deleteLater();
}

QString BoundedTcpServer::largestClient() const
{
    QString largest;
    int most = 0;
    for (auto it = m_perClient.cbegin(); it != m_perClient.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            largest = it.key();
        }
    }
    return largest;
}

bool BoundedTcpServer::dropLongestIdle(const QString &client, bool settledOnly)
{
    // Only a connection with no request under way: a probe being answered
    // is kept; one idle, or trickling a request in, gives way.
    HttpConnection *longest = nullptr;
    const auto settled = HttpConnection::Clock::now() - m_limits.settling;
    for (HttpConnection *connection : std::as_const(m_connections)) {
        if (connection->unanswered() == 0 && (!settledOnly || connection->lastActive() <= settled)
            && (client.isEmpty() || connection->client() == client)
            && (!longest || connection->lastActive() < longest->lastActive()))
            longest = connection;
    }
    if (longest)
        drop(longest);
    return longest != nullptr;
}

void BoundedTcpServer::sweep()
{
    // Clients past their share of idle connections give up the longest-idle.
    QStringList crowded;
    for (auto it = m_perClient.cbegin(); it != m_perClient.cend(); ++it) {
        if (it.value() > m_limits.perClient)
            crowded.append(it.key());
    }
    for (const QString &client : std::as_const(crowded)) {
        while (m_perClient.value(client) > m_limits.perClient && dropLongestIdle(client, true)) { }
    }
    const auto now = HttpConnection::Clock::now();
    const QList<HttpConnection *> connections = m_connections.values();
    for (HttpConnection *connection : connections) {
        // A request that trickles in, an answer left unread, or anything
        // quiet too long has no business holding a connection.
        const bool slowRequest = connection->readingRequest() && now - connection->requestStarted() > m_limits.request;
        // A TLS handshake is held to the time of a request head, not to the idle limit.
        const auto *tls = qobject_cast<const QSslSocket *>(connection->socket());
        const bool slowHandshake = tls && !tls->isEncrypted() && now - connection->opened() > m_limits.request;
        const auto quiet = connection->unanswered() > 0 ? m_limits.answer : m_limits.idle;
        if (slowRequest || slowHandshake || now - connection->lastActive() > quiet)
            drop(connection);
    }
}
