#include "exporterfiles.h"

#include "stationlist.h"

#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <thread>

namespace {

bool readWebConfig(const QString &path, WebConfig &config, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    constexpr qint64 kMaxWebConfig = qint64(1024) * 1024;
    const QByteArray text = file.read(kMaxWebConfig + 1);
    if (text.size() > kMaxWebConfig) {
        error = QStringLiteral("%1 is longer than a web configuration can be (1 MiB)").arg(path);
        return false;
    }
    config = parseWebConfig(text, QFileInfo(path).absolutePath(), &error);
    if (!error.isEmpty())
        error = QStringLiteral("%1: %2").arg(path, error);
    return error.isEmpty();
}

} // namespace

ExporterGuard ExporterFiles::guard() const
{
    ExporterGuard guard;
    guard.stationsListed = !allowed.isEmpty();
    guard.usersRequired = !web.users.isEmpty();
    guard.clientCertificatesRequired = web.requireClientCertificate;
    return guard;
}

bool readExporterFiles(const ExporterOptions &options, ExporterFiles &files, QString &error)
{
    files = ExporterFiles();
    if (!options.stationsFile.isEmpty()) {
        const QList<ListedStation> listed = readStationsFile(options.stationsFile, error);
        if (!error.isEmpty())
            return false;
        for (const ListedStation &station : listed) {
            if (!station.problem.isEmpty()) {
                error = QStringLiteral("%1: %2").arg(options.stationsFile, station.problem);
                return false;
            }
            files.allowed.append(station.station);
        }
    }
    if (!options.webConfigFile.isEmpty() && !readWebConfig(options.webConfigFile, files.web, error))
        return false;
    if (files.web.tls() && !QSslSocket::supportsSsl()) {
        error = QStringLiteral("the web configuration asks for TLS, which this system's Qt cannot give");
        return false;
    }
    return !files.web.tls() || readTls(files.web, files.tls, error);
}

namespace {

bool parseTls(const WebConfig &web, QSslConfiguration &tls, QString &error)
{
    QFile certFile(web.certFile);
    QFile keyFile(web.keyFile);
    if (!certFile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(web.certFile, certFile.errorString());
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    if (chain.isEmpty()) {
        error = QStringLiteral("%1 holds no PEM certificate").arg(web.certFile);
        return false;
    }
    if (!keyFile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(web.keyFile, keyFile.errorString());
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
        error = QStringLiteral("%1 holds no PEM private key without a passphrase").arg(web.keyFile);
        return false;
    }
    tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setLocalCertificate(chain.first());
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (!web.clientCaFile.isEmpty()) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(web.clientCaFile);
        if (authorities.isEmpty()) {
            error = QStringLiteral("%1 holds no PEM certificate").arg(web.clientCaFile);
            return false;
        }
        tls.setCaCertificates(authorities);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    }
    return true;
}

} // namespace

bool readTls(const WebConfig &web, QSslConfiguration &tls, QString &error)
{
    // On a thread of its own: a key tried as the wrong kind leaves an error
    // in the TLS library's queue of the thread that read it, and on the event
    // loop's thread that error would be taken for one of a connection's
    // there, which would then be closed unanswered.
    bool read = false;
    std::thread reader([&] { read = parseTls(web, tls, error); });
    reader.join();
    return read;
}

QList<QPair<QDateTime, qint64>> tlsFilesStamp(const WebConfig &web)
{
    QList<QPair<QDateTime, qint64>> stamp;
    for (const QString &path : {web.certFile, web.keyFile, web.clientCaFile}) {
        const QFileInfo file(path); // a fresh look, never a cached one
        stamp.append({file.lastModified(), file.size()});
    }
    return stamp;
}
