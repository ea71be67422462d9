#include "runexporter.h"

#include "exporterguard.h"
#include "prober.h"
#include "sohexporter.h"
#include "stationlist.h"
#include "webconfig.h"

#include "datagramsocket.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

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

// The TLS side of a web configuration: its certificate chain, its key, and
// the certificates that sign clients' ones when it asks for them.
bool loadTls(const WebConfig &config, QSslConfiguration *tls, QString *error)
{
    QFile certFile(config.certFile);
    QFile keyFile(config.keyFile);
    if (!certFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(config.certFile, certFile.errorString());
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("%1 holds no PEM certificate").arg(config.certFile);
        return false;
    }
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(config.keyFile, keyFile.errorString());
        return false;
    }
    const QByteArray keyText = keyFile.readAll();
    QSslKey key;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(keyText, algorithm, QSsl::Pem);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("%1 holds no PEM private key without a passphrase").arg(config.keyFile);
        return false;
    }
    *tls = QSslConfiguration::defaultConfiguration();
    tls->setProtocol(QSsl::TlsV1_2OrLater);
    tls->setLocalCertificate(chain.first());
    tls->setLocalCertificateChain(chain);
    tls->setPrivateKey(key);
    tls->setPeerVerifyMode(QSslSocket::VerifyNone);
    if (!config.clientCaFile.isEmpty()) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(config.clientCaFile);
        if (authorities.isEmpty()) {
            *error = QStringLiteral("%1 holds no PEM certificate").arg(config.clientCaFile);
            return false;
        }
        tls->setCaCertificates(authorities);
        tls->setPeerVerifyMode(QSslSocket::VerifyPeer);
    }
    return true;
}

bool loadWebConfig(const QString &path, WebConfig *config, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    constexpr qint64 kMaxWebConfig = qint64(1024) * 1024;
    const QByteArray text = file.read(kMaxWebConfig + 1);
    if (text.size() > kMaxWebConfig) {
        *error = QStringLiteral("%1 is longer than a web configuration can be (1 MiB)").arg(path);
        return false;
    }
    *config = parseWebConfig(text, QFileInfo(path).absolutePath(), error);
    if (!error->isEmpty())
        *error = QStringLiteral("%1: %2").arg(path, *error);
    return error->isEmpty();
}

} // namespace

int runExporter(const ExporterOptions &options, int argc, char *argv[])
{
    raiseOpenFileLimit();
    QCoreApplication app(argc, argv);

    QStringList allowed;
    if (!options.stationsFile.isEmpty()) {
        QString error;
        const QList<ListedStation> listed = readStationsFile(options.stationsFile, error);
        if (!error.isEmpty())
            return cannotStart(error);
        for (const ListedStation &station : listed) {
            if (!station.problem.isEmpty())
                return cannotStart(QStringLiteral("%1: %2").arg(options.stationsFile, station.problem));
            allowed.append(station.station);
        }
    }

    WebConfig web;
    QString webError;
    if (!options.webConfigFile.isEmpty() && !loadWebConfig(options.webConfigFile, &web, &webError))
        return cannotStart(webError);
    // The guard is what the files grant, not that they were given.
    ExporterGuard guard;
    guard.stationsListed = !allowed.isEmpty();
    guard.usersRequired = !web.users.isEmpty();
    guard.clientCertificatesRequired = web.requireClientCertificate;
    if (const QString refusal = refusalToListen(options.address, guard); !refusal.isEmpty())
        return cannotStart(refusal);
    if (!guard.guards())
        std::fprintf(stderr,
                     "peer_a: warning: anyone who reaches the exporter's port can make it send requests to "
                     "any address: give --stations, the only stations it may probe, or a --web-config with "
                     "users or client certificates\n");
    QSslConfiguration tls;
    if (web.tls() && !QSslSocket::supportsSsl())
        return cannotStart(QStringLiteral("the web configuration asks for TLS, which this system's Qt cannot give"));
    if (web.tls() && !loadTls(web, &tls, &webError))
        return cannotStart(webError);
    if (options.checkOnly) {
        std::printf("peer_a: the exporter's configuration holds: it may listen on %s port %u; %s; %s, %s\n",
                    qPrintable(options.address.toString()), unsigned(options.port),
                    allowed.isEmpty() ? "any station may be probed"
                                      : qPrintable(QStringLiteral("%1 stations may be probed").arg(allowed.size())),
                    web.tls() ? "TLS" : "plain HTTP",
                    web.users.isEmpty() ? "no users" : qPrintable(QStringLiteral("%1 users").arg(web.users.size())));
        return 0;
    }

    Prober prober(options.retries);
    prober.setMaxRate(options.maxRate);
    prober.sharePortWith(options.sharePortWith);
    const BindError bound = prober.bind(options.localPort);
    if (bound.failed())
        return cannotStart(
            QStringLiteral("UDP port %1: %2%3")
                .arg(options.localPort)
                .arg(bound.text, bound.heldBy.isEmpty() ? QString() : QStringLiteral("; ") + bound.heldBy));

    SohExporter exporter(&prober, FieldSeries{options.names, options.infoFields});
    exporter.setAllowedStations(allowed);
    exporter.setUsers(web.users);
    if (web.tls())
        exporter.setTlsConfiguration(tls);
    QString error;
    if (!exporter.listen(options.address, options.port, &error))
        return cannotStart(
            QStringLiteral("%1 port %2: %3").arg(options.address.toString()).arg(options.port).arg(error));

    const QString host = options.address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(options.address.toString())
        : options.address.toString();
    std::printf("peer A exporter: %s://%s:%u/probe?target=STATION and /metrics, probing from UDP port %u%s\n",
                web.tls() ? "https" : "http", qPrintable(host), unsigned(exporter.port()), unsigned(prober.localPort()),
                web.users.isEmpty() ? "" : ", for its users only");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
