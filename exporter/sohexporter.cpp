#include "sohexporter.h"

#include "exportrequest.h"
#include "prober.h"
#include "stationaddress.h"

#include <QHttpServerRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

namespace {

const char *statusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 414: return "URI Too Long";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// The body goes out in parts, each written as it is: a part that many
// answers share (a probe's outcome) is held once however many sockets send it.
void respond(QTcpSocket *socket, bool head, int status, const QByteArray &contentType, const QByteArrayList &body)
{
    qint64 length = 0;
    for (const QByteArray &part : body)
        length += part.size();
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) + "\r\n";
    answer += "Content-Type: " + contentType + "\r\n";
    answer += "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
    socket->write(answer);
    if (head)
        return;
    for (const QByteArray &part : body)
        socket->write(part);
}

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Post: return "POST";
    default: return "OTHER";
    }
}

// How a station is known in the list of those that may be probed: an
// address by its value and its interface exactly ("fe80::1%eth0" is not
// "fe80::1%ETH0", another link), a name as the name servers take it,
// whatever its case.
QString allowedKey(const QString &station)
{
    const StationAddress parsed = parseStationAddress(station);
    switch (parsed.kind) {
    case StationAddress::Kind::Literal:
        return QStringLiteral("address ") + parsed.address.toString(); // with its interface, as an index
    case StationAddress::Kind::Name: return QStringLiteral("name ") + parsed.name.toLower();
    case StationAddress::Kind::Refused: break;
    }
    return QStringLiteral("text ") + station.trimmed();
}

const QByteArray kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
const QByteArray kTextType = "text/plain; charset=utf-8";

} // namespace

BoundedTcpServer::BoundedTcpServer(const ConnectionLimits &limits, QObject *parent)
    : QTcpServer(parent)
    , m_limits(limits)
{
    m_clock.start();
    m_sweep.setInterval(1000);
    connect(&m_sweep, &QTimer::timeout, this, &BoundedTcpServer::sweep);
    m_sweep.start();
    // Out of file descriptors, the server stops taking connections: it takes
    // them again a moment later, when others have closed.
    connect(this, &QTcpServer::acceptError, this, [this] {
        ++m_dropped;
        pauseAccepting();
        QTimer::singleShot(100, this, &QTcpServer::resumeAccepting);
    });
}

void BoundedTcpServer::incomingConnection(qintptr handle)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    const QString client = socket->peerAddress().toString();
    if (m_perClient.value(client) >= m_limits.perClient
        || (m_connections.size() >= m_limits.total && !dropLongestIdle())) {
        ++m_dropped;
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Read from the system a request's worth at a time, no more.
    socket->setReadBufferSize(kMaxUnanswered);
    m_connections.insert(socket, Connection{m_clock.elapsed(), -1, 0, client});
    ++m_perClient[client];
    // Connected before the HTTP server's own handler: this one sees the
    // bytes before they are read.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { received(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
        const auto found = m_connections.find(socket);
        if (found != m_connections.end()) {
            found->lastActiveMs = m_clock.elapsed();
            found->unanswered = 0;
        }
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
    addPendingConnection(socket);
}

void BoundedTcpServer::requestTaken(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found != m_connections.end())
        found->requestStartMs = -1;
}

void BoundedTcpServer::received(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    found->lastActiveMs = m_clock.elapsed();
    if (found->requestStartMs < 0)
        found->requestStartMs = found->lastActiveMs;
    // Bytes the HTTP server leaves unread count again: a request it cannot
    // finish fills the read buffer, and is dropped too.
    found->unanswered += socket->bytesAvailable();
    // Dropped once the HTTP server has had this read, not under its feet.
    if (found->unanswered >= kMaxUnanswered)
        QTimer::singleShot(0, socket, [this, socket] { drop(socket); });
}

void BoundedTcpServer::forget(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    const auto client = m_perClient.find(found->client);
    if (client != m_perClient.end() && --*client <= 0)
        m_perClient.erase(client);
    m_connections.erase(found);
}

void BoundedTcpServer::drop(QTcpSocket *socket)
{
    if (!m_connections.contains(socket))
        return; // dropped already
    forget(socket);
    ++m_dropped;
    socket->abort();
    socket->deleteLater();
}

bool BoundedTcpServer::dropLongestIdle()
{
    // Only a connection with nothing under way: a probe being answered is kept.
    QTcpSocket *longest = nullptr;
    qint64 since = 0;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (it->unanswered == 0 && (!longest || it->lastActiveMs < since)) {
            longest = it.key();
            since = it->lastActiveMs;
        }
    }
    if (longest)
        drop(longest);
    return longest != nullptr;
}

void BoundedTcpServer::sweep()
{
    const qint64 now = m_clock.elapsed();
    const qint64 idleMs = std::chrono::milliseconds(m_limits.idle).count();
    const qint64 requestMs = std::chrono::milliseconds(m_limits.request).count();
    const QList<QTcpSocket *> sockets = m_connections.keys();
    for (QTcpSocket *socket : sockets) {
        const Connection connection = m_connections.value(socket);
        // A probe under way may wait its whole limit for its answer; a
        // request that trickles in, or anything quiet too long, has no
        // business holding a connection.
        const bool slowRequest = connection.requestStartMs >= 0 && now - connection.requestStartMs > requestMs;
        const qint64 quietMs = connection.unanswered > 0 ? idleMs + kLongestProbeLimit.count() : idleMs;
        if (slowRequest || now - connection.lastActiveMs > quietMs || socket->bytesToWrite() > kMaxUnread)
            drop(socket);
    }
}

SohExporter::SohExporter(Prober *prober, const FieldSeries &series, const ConnectionLimits &limits, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_prober(prober)
    , m_limits(limits)
{
    m_clock.start();
    m_prober->setFormat([series](const ProbeOutcome &outcome) { return formatProbeMetrics(outcome, series); });
}

bool SohExporter::listen(const QHostAddress &address, quint16 port, QString *error)
{
    auto *tcp = new BoundedTcpServer(m_limits, this);
    // Prometheus may open many connections at once: a short queue of them
    // would have the system drop the rest, to be tried again only seconds later.
    tcp->setListenBacklogSize(m_limits.total);
    if (!tcp->listen(address, port)) {
        *error = tcp->errorString();
        delete tcp;
        return false;
    }
    m_tcp = tcp;
    bind(tcp);
    return true;
}

quint16 SohExporter::port() const
{
    return m_tcp ? m_tcp->serverPort() : 0;
}

void SohExporter::setAllowedStations(const QStringList &stations)
{
    m_allowed.clear();
    for (const QString &station : stations)
        m_allowed.insert(allowedKey(station));
}

ExporterCounts SohExporter::counts() const
{
    ExporterCounts counts = m_counts;
    counts.ignored = m_prober->ignoredCount();
    counts.systemDrops = m_prober->systemDropCount();
    counts.running = m_prober->running();
    return counts;
}

void SohExporter::refuse(QTcpSocket *socket, bool head, int status, const QString &reason, bool probe)
{
    ++(probe ? m_counts.refused : m_counts.badRequests);
    respond(socket, head, status, kTextType, {reason.toUtf8() + '\n'});
}

bool SohExporter::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    m_tcp->requestTaken(socket);
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    const QByteArray url = request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    const ExportRequest asked =
        parseExportRequest(methodName(request.method()), url, request.value("X-Prometheus-Scrape-Timeout-Seconds"));
    if (asked.forProbe)
        ++m_counts.probes;
    if (asked.kind == ExportRequest::Kind::Error) {
        refuse(socket, head, asked.status, asked.reason, asked.forProbe);
        return true;
    }
    if (asked.kind == ExportRequest::Kind::Metrics) {
        respond(socket, head, 200, kMetricsType, {formatExporterMetrics(counts())});
        return true;
    }

    if (!m_allowed.isEmpty() && !m_allowed.contains(allowedKey(asked.target))) {
        refuse(socket, head, 403,
               QStringLiteral("%1 is not among the stations this exporter may probe")
                   .arg(asked.target.left(kMaxTargetLength)),
               true);
        return true;
    }
    const StationAddress station = parseStationAddress(asked.target);
    if (!station.isValid()) {
        refuse(socket, head, 400, station.error, true);
        return true;
    }
    if (m_prober->running() >= kMaxProbes) {
        refuse(socket, head, 503, QStringLiteral("%1 probes are under way already: try again").arg(kMaxProbes), true);
        return true;
    }
    const QPointer<QTcpSocket> client(socket);
    const qint64 startMs = m_clock.elapsed();
    const bool debug = asked.debug;
    // Counted however it ends, also for a client that has left: the counts add up.
    m_prober->probe(asked.target, asked.limit, this, [this, client, head, startMs, debug](const ProbeOutcome &outcome) {
        if (outcome.answered)
            ++m_counts.replies;
        else if (outcome.failure == QLatin1String(kProbeFailures[0]))
            ++m_counts.timeouts;
        else
            ++m_counts.failures;
        if (!client || client->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray duration = formatProbeDuration(double(m_clock.elapsed() - startMs) / 1000.0);
        if (debug)
            respond(client, head, 200, kTextType,
                    {"Probe log:\n" + outcome.log.toUtf8() + "\n\nMetrics:\n", duration, outcome.body});
        else
            respond(client, head, 200, kMetricsType, {duration, outcome.body});
    });
    return true;
}

void SohExporter::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    m_tcp->requestTaken(socket);
    refuse(socket, false, 404, QStringLiteral("there is nothing here"), false);
}
