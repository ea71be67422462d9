#include "runexporter.h"

#include "prober.h"
#include "sohexporter.h"
#include "stationlist.h"

#include "datagramsocket.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

// Each HTTP connection takes a file descriptor: the soft limit of a shell
// (often 1,024) is raised to the hard one, so that the exporter's own bound
// on connections, not the system's, is what clients meet.
void raiseOpenFileLimit()
{
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

int cannotStart(const QString &why)
{
    std::fprintf(stderr, "peer_a: the exporter cannot start: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int runExporter(const ExporterOptions &options, int argc, char *argv[])
{
    raiseOpenFileLimit();
    QCoreApplication app(argc, argv);

    QStringList allowed;
    if (!options.stationsFile.isEmpty()) {
        QFile file(options.stationsFile);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return cannotStart(QStringLiteral("%1: %2").arg(options.stationsFile, file.errorString()));
        for (const ListedStation &listed : parseStationList(QString::fromUtf8(file.readAll()))) {
            if (!listed.problem.isEmpty())
                return cannotStart(QStringLiteral("%1: %2").arg(options.stationsFile, listed.problem));
            allowed.append(listed.station);
        }
        if (allowed.isEmpty())
            return cannotStart(QStringLiteral("%1 lists no station").arg(options.stationsFile));
    }

    Prober prober(options.retries);
    const BindError bound = prober.bind(options.localPort);
    if (bound.failed())
        return cannotStart(QStringLiteral("UDP port %1: %2").arg(options.localPort).arg(bound.text));

    SohExporter exporter(&prober, FieldSeries{options.names, options.infoFields});
    exporter.setAllowedStations(allowed);
    QString error;
    if (!exporter.listen(options.address, options.port, &error))
        return cannotStart(
            QStringLiteral("%1 port %2: %3").arg(options.address.toString()).arg(options.port).arg(error));

    const QString host = options.address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(options.address.toString())
        : options.address.toString();
    std::printf("peer A exporter: http://%s:%u/probe?target=STATION and /metrics, probing from UDP port %u\n",
                qPrintable(host), unsigned(exporter.port()), unsigned(prober.localPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
