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
    // A client at its share of idle connections makes room among its own.
    // When all are taken: an idle connection gives way, of a client holding
    // its share of idle ones; else one of the newcomer's own idle ones; else
    // one of the client that holds the most, idle or busy, if that one holds
    // at least two more than the newcomer's. So clients that want
    // connections end with equal shares, one client may use them all while
    // nobody else wants one, and a burst of connections that send nothing,
    // or that each wait on a probe, locks nobody out.
    const int holds = held(client);
    if (holds >= m_limits.perClient)
        makeRoom(client, Quiet::SettledIdle);
    if (m_connections.size() >= m_limits.total && !makeRoom(QString(), Quiet::SettledIdle)
        && !makeRoom(client, Quiet::Idle)) {
        const QString largest = largestClient();
        if (largest == client || held(largest) < holds + 2
            || (!makeRoom(largest, Quiet::Idle) && !makeRoom(largest, Quiet::Any))) {
            refuse(socket);
            return;
        }
    }
    ++m_accepted;
    auto *connection = new HttpConnection(socket, this);
    connection->setEveryAnswerHeaders(m_everyAnswer);
    m_connections.insert(connection);
    m_byClient[client].insert(connection);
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

void BoundedTcpServer::refuse(QTcpSocket *socket)
{
    ++m_refused;
    socket->abort();
    socket->deleteLater();
}

void BoundedTcpServer::forget(HttpConnection *connection, const QString &client)
{
    if (!m_connections.remove(connection))
        return;
    const auto own = m_byClient.find(client);
    if (own != m_byClient.end() && own->remove(connection) && own->isEmpty())
        m_byClient.remove(client);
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
    for (auto it = m_byClient.cbegin(); it != m_byClient.cend(); ++it) {
        if (it->size() > most) {
            most = int(it->size());
            largest = it.key();
        }
    }
    return largest;
}

int BoundedTcpServer::held(const QString &client) const
{
    const auto own = m_byClient.constFind(client);
    return own == m_byClient.cend() ? 0 : int(own->size());
}

HttpConnection *BoundedTcpServer::longestQuiet(const QString &client, Quiet quiet) const
{
    HttpConnection *longest = nullptr;
    const auto settled = HttpConnection::Clock::now() - m_limits.settling;
    const auto consider = [&](const QSet<HttpConnection *> &connections) {
        for (HttpConnection *connection : connections) {
            if (quiet != Quiet::Any && !connection->isIdle())
                continue;
            if (quiet == Quiet::SettledIdle && connection->lastActive() > settled)
                continue;
            if (!longest || connection->lastActive() < longest->lastActive())
                longest = connection;
        }
    };
    if (!client.isEmpty()) {
        consider(m_byClient.value(client));
        return longest;
    }
    for (const QSet<HttpConnection *> &connections : m_byClient) {
        if (connections.size() >= m_limits.perClient)
            consider(connections);
    }
    return longest;
}

bool BoundedTcpServer::makeRoom(const QString &client, Quiet quiet)
{
    HttpConnection *connection = longestQuiet(client, quiet);
    if (!connection)
        return false;
    if (connection->isIdle())
        giveWay(connection);
    else
        drop(connection);
    return true;
}

void BoundedTcpServer::giveWay(HttpConnection *connection)
{
    forget(connection, connection->client());
    ++m_dropped;
    connection->close();
    // Closing waits for what was written to go out; a client that reads
    // nothing more is not waited for long.
    QTimer::singleShot(m_limits.request, connection, &HttpConnection::abort);
}

void BoundedTcpServer::sweep()
{
    // Clients past their share of idle connections give up the longest-idle.
    QStringList crowded;
    for (auto it = m_byClient.cbegin(); it != m_byClient.cend(); ++it) {
        if (it->size() > m_limits.perClient)
            crowded.append(it.key());
    }
    for (const QString &client : std::as_const(crowded)) {
        while (held(client) > m_limits.perClient && makeRoom(client, Quiet::SettledIdle)) { }
    }
    const auto now = HttpConnection::Clock::now();
    const QList<HttpConnection *> connections = m_connections.values();
    for (HttpConnection *connection : connections) {
        // A request that trickles in, an answer left unread, or anything
        // quiet too long has no business holding a connection.
        const bool slowRequest = connection->readingRequest() && now - connection->requestStarted() > m_limits.request;
        // A TLS handshake and then the first request's head are held, from
        // the start, to the time of a request head, not to the idle limit.
        const bool tls = qobject_cast<const QSslSocket *>(connection->socket()) != nullptr;
        const bool slowHandshake = tls && !connection->hasRequested() && now - connection->opened() > m_limits.request;
        const auto quiet = connection->isIdle() ? m_limits.idle : m_limits.answer;
        if (slowRequest || slowHandshake || now - connection->lastActive() > quiet)
            drop(connection);
    }
}
