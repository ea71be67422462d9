/*
 * Answers the exporter's HTTP requests: a request from the TCP server passes the rate limit and
 * the password check, where these apply, is parsed, and gets metrics, a short text, a page, a
 * reload or a station probe. Password checks and probes end later in callbacks, which hold the
 * connection through a QPointer and look whether it is still there before they answer. A probe
 * takes its place in the shared counts before it starts and gives it back when it ends or its
 * connection is destroyed, whichever comes first.
 */
#include "sohexporter.h"

#include "exportrequest.h"
#include "httpconnection.h"
#include "prober.h"
#include "processmetrics.h"
#include "stationaddress.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <cstdio>

namespace {

// How a station is known in the list of those that may be probed: an
// address by its value and its interface exactly ("fe80::1%eth0" is not
// "fe80::1%ETH0", another link), a name as the name servers take it,
// whatever its case. parsed is station as parseStationAddress() read it.
QString allowedKey(const StationAddress &parsed, const QString &station)
{
    // The prefix keeps the kinds apart, so a name never equals an address or a text that failed to
    // parse. The list and the asked target both go through here: "Gauge7.Example" in the list
    // becomes "name gauge7.example" and matches a target in another case.
    switch (parsed.kind) {
    case StationAddress::Kind::Literal:
        return QStringLiteral("address ") + parsed.address.toString(); // with its interface, as an index
    case StationAddress::Kind::Name: return QStringLiteral("name ") + parsed.name.toLower();
    case StationAddress::Kind::Refused: break;
    }
    // An entry that cannot be parsed still gets a key, so a list of nothing but such entries does
    // not end up empty, which would allow any station.
    return QStringLiteral("text ") + station.trimmed();
}

constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kTextType[] = "text/plain; charset=utf-8";
constexpr char kHtmlType[] = "text/html; charset=utf-8";

// What a person who opens the exporter's address in a browser sees.
QByteArray landingPage()
{
    // The links are relative, so the page also works behind a proxy that serves it under a prefix:
    // below /soh/ the first one leads to /soh/metrics.
    return QByteArrayLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>peer A exporter</title></head>\n"
        "<body><h1>peer A exporter</h1>\n"
        "<p>Asks field stations for their state-of-health report over UDP, for Prometheus.</p>\n"
        "<ul><li><a href=\"metrics\">/metrics</a>: the exporter's own counts</li>\n"
        "<li><a href=\"-/healthy\">/-/healthy</a> and <a href=\"-/ready\">/-/ready</a>: whether it runs</li></ul>\n"
        "<form action=\"probe\" method=\"get\"><label>Station <input name=\"target\" required></label>\n"
        "<label><input type=\"checkbox\" name=\"debug\" value=\"true\"> with the probe's log</label>\n"
        "<button type=\"submit\">Probe</button></form>\n"
        "<p>The manual page peer_a(1) and /usr/share/doc/peer-a say more.</p></body></html>\n");
}

} // namespace

// The larger number bounds the probes: 1,000 connections still give 4,096 probes, 10,000 give
// 10,000. The prober is not owned and has to stay valid while the exporter uses it.
SohExporter::SohExporter(Prober *prober, const FieldSeries &series, const ConnectionLimits &limits, QObject *parent)
    : QObject(parent)
    , m_prober(prober)
    , m_tcp(new BoundedTcpServer(limits, this))
    , m_checks(new PasswordChecks(this))
    , m_maxProbes(std::max(kMaxProbes, limits.total))
{
    m_clock.start();
    m_counts.lastReloadSuccessSeconds = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    m_prober->setFormat([series](const ProbeOutcome &outcome) { return formatProbeMetrics(outcome, series); });
    // Prometheus may open many connections at once: a short queue of them
    // would have the system drop the rest, to be tried again only seconds later.
    m_tcp->setListenBacklogSize(limits.total);
    connect(m_tcp, &BoundedTcpServer::connectionOpened, this, [this](HttpConnection *connection) {
        connect(connection, &HttpConnection::requested, this, &SohExporter::serve);
    });
}

// Each probe booked here is given back once, by its own end or by the connection's. Of three
// probes on one connection, one finished, the destroyed handler releases the other 2.
void SohExporter::takeProbe(HttpConnection *connection)
{
    ++m_liveProbes;
    ++m_probesOf[connection->client()];
    const auto on = m_probesOn.find(connection);
    if (on != m_probesOn.end()) {
        ++*on;
        return;
    }
    // Watched from its first probe to its end, once.
    m_probesOn.insert(connection, 1);
    // Copied now because destroyed is emitted from the QObject destructor, when the HttpConnection
    // part is gone; the pointer then serves only as a key.
    const QString client = connection->client();
    connect(connection, &QObject::destroyed, this, [this, connection, client] {
        // The entry goes with the connection: a later one at the same memory address must start
        // without a count and get its own watcher.
        releaseProbes(connection, client, m_probesOn.value(connection));
        m_probesOn.remove(connection);
    });
}

void SohExporter::releaseProbes(const HttpConnection *connection, const QString &client, int count)
{
    if (count <= 0)
        return;
    m_liveProbes -= count;
    if (const auto of = m_probesOf.find(client); of != m_probesOf.end() && (*of -= count) <= 0)
        m_probesOf.remove(client);
    // The entry stays even at 0, since takeProbe() tells by it that the connection is already
    // watched; removing it here would connect a second handler.
    if (auto on = m_probesOn.find(connection); on != m_probesOn.end())
        *on -= count;
}

void SohExporter::setUsers(const QHash<QString, QByteArray> &users)
{
    m_auth = BasicAuth(users);
    // Password checks under way carry the old number, so a match with a user since removed or a
    // password since changed is not accepted.
    ++m_usersVersion;
}

void SohExporter::noteReload(bool succeeded)
{
    ++(succeeded ? m_counts.reloads : m_counts.reloadFailures);
    m_counts.lastReloadSucceeded = succeeded;
    if (succeeded)
        m_counts.lastReloadSuccessSeconds = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void SohExporter::setHttpRules(const WebConfig &web)
{
    m_tcp->setClientRule(web);
    QByteArray lines;
    for (const auto &[name, value] : web.headers)
        lines += name + ": " + value + "\r\n";
    m_tcp->setEveryAnswerHeaders(lines);
    m_authExcludedPaths = web.authExcludedPaths;
    m_rateInterval = web.rateInterval;
    m_rateBurst = web.rateBurst;
    // The bucket is full whenever the rules are set. With an interval above zero the burst must be
    // at least 1: a bucket that cannot hold a whole token refuses every request.
    m_rateTokens = m_rateBurst;
    m_rateFilledMs = m_clock.elapsed();
}

void SohExporter::stopListening()
{
    m_tcp->close();
}

void SohExporter::setTlsConfiguration(const QSslConfiguration &tls)
{
    m_tcp->setTlsConfiguration(tls);
}

bool SohExporter::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_tcp->listen(address, port))
        return true;
    *error = m_tcp->errorString();
    return false;
}

quint16 SohExporter::port() const
{
    return m_tcp->serverPort();
}

void SohExporter::setAllowedStations(const QStringList &stations)
{
    m_allowed.clear();
    for (const QString &station : stations)
        m_allowed.insert(allowedKey(parseStationAddress(station), station));
}

ExporterCounts SohExporter::counts() const
{
    ExporterCounts counts = m_counts;
    counts.ignored = m_prober->ignoredCount();
    counts.systemDrops = m_prober->systemDropCount();
    counts.running = m_prober->running();
    counts.probesMax = m_maxProbes;
    counts.requestsSent = m_prober->requestsSent();
    counts.maxRate = m_prober->maxRate();
    counts.rateLimited = m_prober->rateLimited();
    counts.connectionsOpen = m_tcp->openConnections();
    counts.connectionLimit = m_tcp->connectionLimit();
    counts.connectionsAccepted = m_tcp->accepted();
    counts.connectionsRefused = m_tcp->refused();
    counts.connectionsDropped = m_tcp->dropped();
    return counts;
}

void SohExporter::refuse(HttpConnection *connection, quint64 id, int status, const QString &reason, bool probe,
                         const QByteArray &extraHeaders)
{
    ++(probe ? m_counts.refused : m_counts.badRequests);
    connection->answer(id, status, kTextType, {reason.toUtf8() + '\n'}, extraHeaders);
}

void SohExporter::refuseUnauthorized(HttpConnection *connection, quint64 id)
{
    ++m_counts.unauthorized;
    connection->answer(id, 401, kTextType, {"a user and password are needed\n"},
                       "WWW-Authenticate: Basic realm=\"peer A\", charset=\"UTF-8\"\r\n");
}

void SohExporter::serve(HttpConnection *connection, quint64 id, const HttpRequest &request)
{
    // The web configuration's rate limit, before anything costs more.
    if (m_rateInterval.count() > 0) {
        const qint64 now = m_clock.elapsed();
        // Fractions of a token are kept. With an interval of 100 ms and 0.25 tokens left, a
        // request 50 ms later finds 0.75 and is refused; one 25 ms after that finds 1, is served
        // and leaves 0. The burst caps what a quiet time saves up.
        m_rateTokens =
            std::min(m_rateBurst, m_rateTokens + double(now - m_rateFilledMs) / double(m_rateInterval.count()));
        // Moved on for a refused request too, as the time up to now is already in the tokens and
        // would otherwise be credited twice.
        m_rateFilledMs = now;
        if (m_rateTokens < 1) {
            connection->answer(id, 429, kTextType, {"too many requests: the exporter's rate limit\n"},
                               "Retry-After: 1\r\n");
            return;
        }
        m_rateTokens -= 1;
    }
    // Nothing is told, not even whether a path exists, to whoever has no
    // password; but for the paths the web configuration leaves open.
    if (!m_authExcludedPaths.isEmpty()) {
        // The query is cut off before the comparison, so "/metrics?x=1" counts as "/metrics". The
        // rest must match exactly: "/metrics/" or another case still needs a password.
        const qsizetype query = request.target.indexOf('?');
        const QByteArray path = query < 0 ? request.target : request.target.first(query);
        if (m_authExcludedPaths.contains(QString::fromUtf8(path))) {
            serveAllowed(connection, id, request);
            return;
        }
    }
    BasicAuth::Check check;
    switch (m_auth.verdict(request.authorization, check)) {
    case BasicAuth::Verdict::Allowed: serveAllowed(connection, id, request); return;
    case BasicAuth::Verdict::Refused: refuseUnauthorized(connection, id); return;
    case BasicAuth::Verdict::Check: break;
    }
    // The client may close while its password is checked; the QPointer is then null. The callback
    // also outlives this call, so it holds copies of the request and the check.
    const QPointer<HttpConnection> client(connection);
    const quint64 version = m_usersVersion;
    const bool started = m_checks->start(connection->client(), check.password, check.hash,
                                         [this, client, id, request, check, version](bool matched) {
                                             // The result belongs to users that no longer hold, so
                                             // it is not given to m_auth; the request starts over
                                             // and passes the rate limit once more.
                                             if (version != m_usersVersion) {
                                                 if (client) // the users changed meanwhile: judged anew
                                                     serve(client, id, request);
                                                 return;
                                             }
                                             // m_auth learns the result even if the client has
                                             // gone. What remember() returns, not matched itself,
                                             // decides the answer.
                                             const bool passed = m_auth.remember(check, matched);
                                             if (!client)
                                                 return;
                                             if (passed)
                                                 serveAllowed(client, id, request);
                                             else
                                                 refuseUnauthorized(client, id);
                                         });
    if (!started) {
        ++m_counts.unauthorized;
        connection->answer(id, 429, kTextType,
                           {"too many password checks are under way for this client: try again in a second\n"},
                           "Retry-After: 1\r\n");
    }
}

void SohExporter::serveAllowed(HttpConnection *connection, quint64 id, const HttpRequest &request)
{
    const ExportRequest asked = parseExportRequest(request.method, request.target, request.scrapeTimeout);
    // Counted before its fate is known: a probe request then counts once more, as refused or, when
    // its probe ends, as a reply, a timeout or a failure.
    if (asked.forProbe)
        ++m_counts.probes;
    switch (asked.kind) {
    case ExportRequest::Kind::Error:
        refuse(connection, id, asked.status, asked.reason, asked.forProbe,
               asked.allow.isEmpty() ? QByteArray() : "Allow: " + asked.allow + "\r\n");
        return;
    case ExportRequest::Kind::Metrics:
        connection->answer(id, 200, kMetricsType, {formatExporterMetrics(counts()), formatProcessMetrics()});
        return;
    case ExportRequest::Kind::Health: connection->answer(id, 200, kTextType, {"OK\n"}); return;
    case ExportRequest::Kind::Reload: serveReload(connection, id); return;
    case ExportRequest::Kind::LandingPage: connection->answer(id, 200, kHtmlType, {landingPage()}); return;
    case ExportRequest::Kind::Probe: serveProbe(connection, id, asked); return;
    }
}

void SohExporter::serveReload(HttpConnection *connection, quint64 id)
{
    if (!m_reload) {
        refuse(connection, id, 404, QStringLiteral("this exporter is not reloaded over HTTP"), false);
        return;
    }
    const QString error = m_reload();
    if (error.isEmpty())
        connection->answer(id, 200, kTextType, {"reloaded\n"});
    else
        connection->answer(id, 500, kTextType,
                           {"not reloaded, the running configuration stays: " + error.toUtf8() + '\n'});
}

void SohExporter::serveProbe(HttpConnection *connection, quint64 id, const ExportRequest &asked)
{
    // The list is looked at before the address is judged, so with a list an unreadable target that
    // is not on it gets 403; without one it gets 400.
    const StationAddress station = parseStationAddress(asked.target);
    if (!m_allowed.isEmpty() && !m_allowed.contains(allowedKey(station, asked.target))) {
        refuse(connection, id, 403,
               QStringLiteral("%1 is not among the stations this exporter may probe")
                   .arg(asked.target.left(kMaxTargetLength)),
               true);
        return;
    }
    if (!station.isValid()) {
        refuse(connection, id, 400, station.error, true);
        return;
    }
    // No event is handled between these two limits and takeProbe() in startProbe(), so requests
    // cannot overrun them by passing the checks together.
    if (m_liveProbes >= m_maxProbes) {
        refuse(connection, id, 503, QStringLiteral("%1 probes are under way already: try again").arg(m_maxProbes),
               true);
        return;
    }
    // A client has a probe a connection it holds, and as many more as half
    // of all: requests pipelined on a few connections take no one's place.
    const int share = std::max(m_maxProbes / 2, m_tcp->held(connection->client()));
    // With m_maxProbes at 4,096, a client with 2 connections may have 2,048 probes under way, one
    // with 3,000 connections 3,000. A client without probes has no entry and reads as 0.
    if (m_probesOf.value(connection->client()) >= share) {
        refuse(connection, id, 503,
               QStringLiteral("this client has %1 probes under way already, its share of what the exporter runs at "
                              "once: try again")
                   .arg(share),
               true);
        return;
    }
    startProbe(connection, id, asked, station);
}

void SohExporter::startProbe(HttpConnection *connection, quint64 id, const ExportRequest &asked,
                             const StationAddress &station)
{
    // Booked before the prober is asked, so that the outcome, however soon it comes, finds a probe
    // to release.
    takeProbe(connection);
    const QPointer<HttpConnection> client(connection);
    const qint64 startMs = m_clock.elapsed();
    const bool debug = asked.debug;
    const QString target = asked.target;
    const QByteArray timeout = formatProbeTimeout(double(asked.limit.count()) / 1000.0);
    m_prober->probe(target, station, asked.limit, this,
                    [this, client, id, startMs, debug, target, timeout](const ProbeOutcome &outcome) {
                        const double seconds = double(m_clock.elapsed() - startMs) / 1000.0;
                        countOutcome(target, outcome, seconds);
                        if (!client)
                            return; // its probes were freed as it closed
                        // Released before the answer is written, so a next request that the answer
                        // sets off finds the place free.
                        releaseProbes(client, client->client(), 1);
                        const QByteArray duration = formatProbeDuration(seconds);
                        // The log is not in the metrics format, so this answer goes out as plain
                        // text for a person to read.
                        if (debug)
                            client->answer(id, 200, kTextType,
                                           {"Probe log:\n" + outcome.log.toUtf8() + "\n\nMetrics:\n", duration, timeout,
                                            outcome.body});
                        else
                            client->answer(id, 200, kMetricsType, {duration, timeout, outcome.body});
                    });
}

// Counted however it ends, also for a client that has left: the counts add up.
void SohExporter::countOutcome(const QString &target, const ProbeOutcome &outcome, double seconds)
{
    if (outcome.answered)
        ++m_counts.replies;
    else if (outcome.failure == QLatin1String(kNoReplyFailure))
        ++m_counts.timeouts;
    else
        ++m_counts.failures;
    // One line a failed probe, which the journal keeps.
    if (!outcome.answered) {
        // Written by its length and not as a printf format, because a target may hold a percent
        // sign, as "fe80::1%eth0" does.
        const QByteArray line = formatProbeFailureLog(target, outcome, seconds);
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
}
