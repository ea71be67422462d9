#include "exporterfiles.h"

#include "stationlist.h"

#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslEllipticCurve>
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
    guard.clientCertificatesRequired = web.requireClientCertificate();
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

// PEM text, inline or from its file (at most 1 MiB).
bool pemOf(const QByteArray &inlineText, const QString &file, QByteArray &pem, QString &error)
{
    if (!inlineText.isEmpty()) {
        pem = inlineText;
        return true;
    }
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(file, source.errorString());
        return false;
    }
    constexpr qint64 kMaxPem = qint64(1024) * 1024;
    pem = source.read(kMaxPem + 1);
    if (pem.size() > kMaxPem) {
        error = QStringLiteral("%1 is longer than a certificate or key can be (1 MiB)").arg(file);
        return false;
    }
    return true;
}

bool parseTls(const WebConfig &web, QSslConfiguration &tls, QString &error)
{
    const QString certName = web.certFile.isEmpty() ? QStringLiteral("cert") : web.certFile;
    const QString keyName = web.keyFile.isEmpty() ? QStringLiteral("key") : web.keyFile;
    QByteArray pem;
    if (!pemOf(web.cert, web.certFile, pem, error))
        return false;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(pem, QSsl::Pem);
    if (chain.isEmpty()) {
        error = QStringLiteral("%1 holds no PEM certificate").arg(certName);
        return false;
    }
    if (!pemOf(web.key, web.keyFile, pem, error))
        return false;
    QSslKey key;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        error = QStringLiteral("%1 holds no PEM private key without a passphrase").arg(keyName);
        return false;
    }
    tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(web.minVersion >= 13       ? QSsl::TlsV1_3OrLater
                        : web.maxVersion <= 12 ? QSsl::TlsV1_2
                                               : QSsl::TlsV1_2OrLater);
    tls.setLocalCertificate(chain.first());
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    if (!web.cipherSuites.isEmpty()) {
        QList<QSslCipher> ciphers;
        for (const QString &name : web.cipherSuites) {
            const QSslCipher cipher(name);
            if (cipher.isNull()) {
                error = QStringLiteral("cipher_suites: this system's TLS library does not offer %1").arg(name);
                return false;
            }
            ciphers.append(cipher);
        }
        tls.setCiphers(ciphers);
    }
    if (!web.curves.isEmpty()) {
        QList<QSslEllipticCurve> curves;
        for (const QString &name : web.curves) {
            const QSslEllipticCurve curve = QSslEllipticCurve::fromShortName(name);
            if (!curve.isValid()) {
                error = QStringLiteral("curve_preferences: this system's TLS library does not offer %1").arg(name);
                return false;
            }
            curves.append(curve);
        }
        tls.setEllipticCurves(curves);
    }
    tls.setSslOption(QSsl::SslOptionDisableServerCipherPreference, !web.preferServerCipherSuites);
    switch (web.clientAuth) {
    case WebConfig::ClientAuth::None: tls.setPeerVerifyMode(QSslSocket::VerifyNone); return true;
    case WebConfig::ClientAuth::Request:
    case WebConfig::ClientAuth::RequireAny:
    case WebConfig::ClientAuth::VerifyIfGiven:
        // Asked for, not checked against a CA; RequireAny is held to its
        // presence after the handshake (refusalOfClient()).
        tls.setPeerVerifyMode(QSslSocket::QueryPeer);
        return true;
    case WebConfig::ClientAuth::RequireAndVerify: break;
    }
    if (!pemOf(web.clientCa, web.clientCaFile, pem, error))
        return false;
    const QList<QSslCertificate> authorities = QSslCertificate::fromData(pem, QSsl::Pem);
    if (authorities.isEmpty()) {
        error = QStringLiteral("%1 holds no PEM certificate")
                    .arg(web.clientCaFile.isEmpty() ? QStringLiteral("client_ca") : web.clientCaFile);
        return false;
    }
    tls.setCaCertificates(authorities);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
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
