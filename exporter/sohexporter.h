#pragma once

#include "basicauth.h"
#include "boundedtcpserver.h"
#include "exportrequest.h"
#include "passwordchecks.h"
#include "probemetrics.h"
#include "stationaddress.h"
#include "webconfig.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QSet>

#include <functional>

class HttpConnection;
class Prober;
struct HttpRequest;

// peer A as a Prometheus exporter: GET /probe?target=STATION asks the
// station and answers with what it said (probemetrics.h); GET /metrics gives
// the exporter's own counts. With a list of stations, only those may be
// probed; with users, only requests that give one's password are served; at
// most maxProbes() probes of open connections run at once, half of them of
// one client address at most.
class SohExporter : public QObject
{
    Q_OBJECT
public:
    // Probes at once at least; as many as connections are kept, where more.
    static constexpr int kMaxProbes = 4096;
    int maxProbes() const { return m_maxProbes; }

    // series: what each probe shows of a reply's fields.
    SohExporter(Prober *prober, const FieldSeries &series, const ConnectionLimits &limits = ConnectionLimits(),
                QObject *parent = nullptr);

    // Every connection encrypted so; before listen().
    void setTlsConfiguration(const QSslConfiguration &tls);
    // What the web configuration says beside TLS and users: the rule for
    // clients' certificates, the headers of every answer, the rate limit.
    void setHttpRules(const WebConfig &web);
    // The users who may ask, each with a bcrypt hash of the password; none: anyone.
    void setUsers(const QHash<QString, QByteArray> &users);

    // Takes HTTP requests at address and port (0 for any free one).
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const;

    // The only stations that may be probed, as given; empty for any.
    void setAllowedStations(const QStringList &stations);

    ExporterCounts counts() const;

    // What POST /-/reload does: re-reads the files, returning why it failed
    // (empty on success). Without one, /-/reload is not served.
    void setReloader(std::function<QString()> reload) { m_reload = std::move(reload); }
    // A reload was made, by whatever asked for it.
    void noteReload(bool succeeded);
    // Takes no more connections; those open are served to their end.
    void stopListening();

private:
    // Checks the request's user and password (off the event loop where a
    // bcrypt check is needed), then serves it.
    void serve(HttpConnection *connection, quint64 id, const HttpRequest &request);
    void serveAllowed(HttpConnection *connection, quint64 id, const HttpRequest &request);
    void serveReload(HttpConnection *connection, quint64 id);
    // A probe, if the station may be probed and the client has probes to spare.
    void serveProbe(HttpConnection *connection, quint64 id, const ExportRequest &asked);
    void startProbe(HttpConnection *connection, quint64 id, const ExportRequest &asked, const StationAddress &station);
    void countOutcome(const QString &target, const ProbeOutcome &outcome, double seconds);
    void refuseUnauthorized(HttpConnection *connection, quint64 id);
    // probe: a probe request refused, counted with the probes; else a request for nothing served.
    void refuse(HttpConnection *connection, quint64 id, int status, const QString &reason, bool probe,
                const QByteArray &extraHeaders = QByteArray());

    Prober *m_prober = nullptr;
    BoundedTcpServer *m_tcp = nullptr;
    BasicAuth m_auth{{}};
    quint64 m_usersVersion = 0; // a check made against older users is made again
    PasswordChecks *m_checks = nullptr;
    QElapsedTimer m_clock;
    QSet<QString> m_allowed;
    std::function<QString()> m_reload;
    QStringList m_authExcludedPaths;
    // rate_limit: a bucket of requests, refilled one an interval up to burst.
    std::chrono::milliseconds m_rateInterval{0};
    double m_rateBurst = 0;
    double m_rateTokens = 0;
    qint64 m_rateFilledMs = 0;
    ExporterCounts m_counts;
    // Probes under way for connections still open: in all, by connection
    // and by client address. A connection that closes frees its own.
    int m_maxProbes = kMaxProbes;
    int m_liveProbes = 0;
    QHash<const HttpConnection *, int> m_probesOn;
    QHash<QString, int> m_probesOf;
    void takeProbe(HttpConnection *connection);
    void releaseProbes(const HttpConnection *connection, const QString &client, int count);
};
