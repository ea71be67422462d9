#include "runexporter.h"

#include "capacity.h"
#include "exporterfiles.h"
#include "exporterreloader.h"
#include "prober.h"
#include "shutdownwhenidle.h"
#include "sohexporter.h"
#include "unixsignals.h"

#include "datagramsocket.h"

#include <QCoreApplication>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

// Each HTTP connection takes a file descriptor: the soft limit of a shell
// (often 1,024) is raised to the hard one, and the exporter keeps as many
// connections as that allows, less a reserve: its own bound, not the
// system's, is what clients meet. Returns the limit in force.
qint64 raiseOpenFileLimit()
{
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? qint64(1) << 20 : qint64(limit.rlim_cur);
#else
    return 1024;
#endif
}

// Returns the exit status, so that a caller can report and leave in one statement.
int cannotStart(const QString &why)
{
    std::fprintf(stderr, "peer_a: the exporter cannot start: %s\n", qPrintable(why));
    return 1;
}

// What a start is told of what the files leave open or make slow.
void warnOfWeakPoints(const ExporterGuard &guard, const WebConfig &web)
{
    if (!guard.guards())
        std::fprintf(stderr,
                     "peer_a: warning: anyone who reaches the exporter's port can make it send requests to "
                     "any address: give --stations, the only stations it may probe, or a --web-config with "
                     "users or client certificates\n");
    // Each bcrypt cost step doubles a check: past 14 one takes a second or more.
    for (auto user = web.users.cbegin(); user != web.users.cend(); ++user) {
        const int cost = user.value().mid(4, 2).toInt();
        if (cost > 14)
            std::fprintf(stderr,
                         "peer_a: note: the password of %s has bcrypt cost %d: each check of it takes about "
                         "%.0f s (a new login, a wrong password); cost 10 to 12 is usual\n",
                         qPrintable(user.key()), cost, 0.06 * double(1 << (cost - 10)));
    }
}

// --check-config: what the configuration allows.
void sayConfigurationHolds(const ExporterOptions &options, const ExporterFiles &files)
{
    const WebConfig &web = files.web;
    std::printf("peer_a: the exporter's configuration holds: it may listen on %s port %u; %s; %s, %s\n",
                qPrintable(options.address.toString()), unsigned(options.port),
                files.allowed.isEmpty()
                    ? "any station may be probed"
                    : qPrintable(QStringLiteral("%1 stations may be probed").arg(files.allowed.size())),
                web.tls() ? "TLS" : "plain HTTP",
                web.users.isEmpty() ? "no users" : qPrintable(QStringLiteral("%1 users").arg(web.users.size())));
}

// Where the exporter answers, and from which UDP port it probes.
void sayWhereItListens(const ExporterOptions &options, const WebConfig &web, const Capacity &capacity, quint16 httpPort,
                       quint16 udpPort)
{
    const QString host = options.address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(options.address.toString())
        : options.address.toString();
    std::fprintf(stderr, "peer_a: capacity: %s\n", qPrintable(capacity.said()));
    std::printf("peer A exporter: %s://%s:%u/probe?target=STATION and /metrics, probing from UDP port %u%s\n",
                web.tls() ? "https" : "http", qPrintable(host), unsigned(httpPort), unsigned(udpPort),
                web.users.isEmpty() ? "" : ", for its users only");
    std::fflush(stdout);
}

} // namespace

int runExporter(const ExporterOptions &options, int argc, char *argv[])
{
    ConnectionLimits limits;
    limits.total = connectionsForOpenFiles(raiseOpenFileLimit());
    QCoreApplication app(argc, argv);

    ExporterFiles files;
    QString error;
    if (!readExporterFiles(options, files, error))
        return cannotStart(error);
    // The guard is what the files grant, not that they were given.
    const ExporterGuard guard = files.guard();
    if (const QString refusal = refusalToListen(options.address, guard); !refusal.isEmpty())
        return cannotStart(refusal);
    warnOfWeakPoints(guard, files.web);
    const WebConfig &web = files.web;
    if (options.checkOnly) {
        sayConfigurationHolds(options, files);
        return 0;
    }

    Prober prober(options.retries);
    prober.setMaxRate(options.maxRate);
    prober.sharePortWith(options.sharePortWith);
    prober.setTimeField(options.timeField);
    const BindError bound = prober.bind(options.localPort);
    if (bound.failed())
        return cannotStart(
            QStringLiteral("UDP port %1: %2%3")
                .arg(options.localPort)
                .arg(bound.text, bound.heldBy.isEmpty() ? QString() : QStringLiteral("; ") + bound.heldBy));

    SohExporter exporter(&prober, FieldSeries{options.names, options.infoFields}, limits);
    exporter.setAllowedStations(files.allowed);
    exporter.setUsers(web.users);
    exporter.setHttpRules(web);
    if (web.http2Asked)
        std::fprintf(stderr,
                     "peer_a: the web configuration asks for HTTP/2; the exporter answers over HTTP/1.1, "
                     "which Prometheus speaks too\n");
    if (web.tls())
        exporter.setTlsConfiguration(files.tls);
    if (!exporter.listen(options.address, options.port, &error))
        return cannotStart(
            QStringLiteral("%1 port %2: %3").arg(options.address.toString()).arg(options.port).arg(error));

    // SIGHUP and POST /-/reload re-read the files; SIGTERM (and SIGINT) lets
    // the probes under way finish, within their limits, and then ends.
    ExporterReloader reloader(options, files, &exporter);
    exporter.setReloader([&reloader] { return reloader.reload(); });
    UnixSignals systemSignals;
    QObject::connect(&systemSignals, &UnixSignals::hangUp, &reloader, [&reloader] { reloader.reload(); });
    ShutdownWhenIdle shutdown(&prober, &exporter);
    QObject::connect(&systemSignals, &UnixSignals::terminate, &shutdown, &ShutdownWhenIdle::start);

    sayWhereItListens(options, web, Capacity{limits.total, options.maxRate, options.retries}, exporter.port(),
                      prober.localPort());
    return QCoreApplication::exec();
}
