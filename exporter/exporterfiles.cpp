#include "exporterfiles.h"

#include "stationlist.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslEllipticCurve>
#include <QSslKey>
#include <QSslSocket>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <thread>

namespace {

// The text of a regular file of at most limit bytes, less a UTF-8 byte-order
// mark. A device, a FIFO or a folder is refused before it is opened: reading
// one would never end, or wait for ever.
bool readWholeFile(const QString &path, const char *what, QByteArray &text, QString &error)
{
    constexpr qint64 kLimit = qint64(4) * 1024 * 1024;
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        error = QStringLiteral("%1 is not a regular file: give the %2 as a file").arg(path, QLatin1String(what));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    text = file.read(kLimit + 1);
    if (text.size() > kLimit) {
        error = QStringLiteral("%1 is longer than a %2 can be (4 MiB)").arg(path, QLatin1String(what));
        return false;
    }
    if (text.startsWith("\xef\xbb\xbf"))
        text.remove(0, 3);
    return true;
}

bool readWebConfig(const QString &path, WebConfig &config, QString &error)
{
    QByteArray text;
    if (!readWholeFile(path, "web configuration", text, error))
        return false;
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

// Of the suites offered, those of TLS 1.3 and, for TLS 1.2, those with a
// key exchange that keeps past sessions secret (ECDHE) and an authenticated
// cipher (GCM, ChaCha20-Poly1305): no static RSA, no CBC, in the order
// offered. The list of Mozilla's "intermediate" profile, which Go's servers
// have by default too.
QList<QSslCipher> modernCiphers(const QList<QSslCipher> &offered)
{
    static const QRegularExpression tls12(
        QStringLiteral("^ECDHE-(ECDSA|RSA)-(AES128-GCM-SHA256|AES256-GCM-SHA384|CHACHA20-POLY1305)$"));
    QList<QSslCipher> kept;
    for (const QSslCipher &cipher : offered) {
        if (cipher.name().startsWith(QLatin1String("TLS_")) || tls12.match(cipher.name()).hasMatch())
            kept.append(cipher);
    }
    return kept;
}

// PEM text, inline or from its file.
bool pemOf(const QByteArray &inlineText, const QString &file, QByteArray &pem, QString &error)
{
    if (!inlineText.isEmpty()) {
        pem = inlineText;
        return true;
    }
    return readWholeFile(file, "certificate or key", pem, error);
}

struct FreeKey
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct FreeCertificate
{
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct FreeBio
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};

std::unique_ptr<BIO, FreeBio> bioOf(const QByteArray &pem)
{
    return std::unique_ptr<BIO, FreeBio>(BIO_new_mem_buf(pem.constData(), int(pem.size())));
}

// Never asks for a passphrase: a key that has one is not read.
int noPassphrase(char *, int, int, void *)
{
    return 0;
}

// The private key of pem, of any kind the TLS library reads (RSA, EC,
// Ed25519, Ed448, PKCS #1 or #8), if it matches the certificate's public key.
// Opaque to Qt, which hands it to the library as it is.
bool keyFor(const QByteArray &certificatePem, const QByteArray &pem, const QString &keyName, QSslKey &key,
            QString &error)
{
    std::unique_ptr<EVP_PKEY, FreeKey> read(PEM_read_bio_PrivateKey(bioOf(pem).get(), nullptr, noPassphrase, nullptr));
    if (!read) {
        error = QStringLiteral("%1 holds no PEM private key without a passphrase").arg(keyName);
        return false;
    }
    const std::unique_ptr<X509, FreeCertificate> certificate(
        PEM_read_bio_X509(bioOf(certificatePem).get(), nullptr, noPassphrase, nullptr));
    if (!certificate || X509_check_private_key(certificate.get(), read.get()) != 1) {
        error = QStringLiteral("%1 is not the key of the certificate (the first in cert_file): give the key that "
                               "the certificate was made for")
                    .arg(keyName);
        return false;
    }
    key = QSslKey(Qt::HANDLE(read.get()), QSsl::PrivateKey);
    if (key.isNull()) {
        error = QStringLiteral("%1: Qt's TLS backend cannot take this key").arg(keyName);
        return false;
    }
    (void)read.release(); // the QSslKey owns it now
    return true;
}

// cipher_suites and curve_preferences; without cipher_suites, the modern ones only.
bool setCiphersAndCurves(const WebConfig &web, QSslConfiguration &tls, QString &error)
{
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
    } else {
        tls.setCiphers(modernCiphers(tls.ciphers()));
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
    return true;
}

// client_auth_type: certificates asked for, or verified against client_ca.
bool setClientAuth(const WebConfig &web, QSslConfiguration &tls, QString &error)
{
    QByteArray pem;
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
    const QByteArray certificatePem = pem;
    if (!pemOf(web.key, web.keyFile, pem, error))
        return false;
    QSslKey key;
    if (!keyFor(certificatePem, pem, keyName, key, error))
        return false;
    tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(web.minVersion >= 13       ? QSsl::TlsV1_3OrLater
                        : web.maxVersion <= 12 ? QSsl::TlsV1_2
                                               : QSsl::TlsV1_2OrLater);
    tls.setLocalCertificate(chain.first());
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    if (!setCiphersAndCurves(web, tls, error))
        return false;
    tls.setSslOption(QSsl::SslOptionDisableServerCipherPreference, !web.preferServerCipherSuites);
    return setClientAuth(web, tls, error);
}

} // namespace

bool readTls(const WebConfig &web, QSslConfiguration &tls, QString &error)
{
    // On a thread of its own: a key tried as the wrong kind leaves an error
    // in the TLS library's queue of the thread that read it, and on the event
    // loop's thread that error would be taken for one of a connection's
    // there, which would then be closed unanswered.
    bool read = false;
    std::thread reader([&] {
        read = parseTls(web, tls, error);
        ERR_clear_error();
    });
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
