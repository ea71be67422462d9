#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>

// Who may reach the exporter, and how: the web configuration file that the
// Prometheus ecosystem's exporters share (the exporter toolkit's format),
// read whole:
//
//   tls_server_config:      cert_file/cert, key_file/key, client_ca_file/client_ca,
//                           client_auth_type, client_allowed_sans, min_version,
//                           max_version, cipher_suites, prefer_server_cipher_suites,
//                           curve_preferences
//   http_server_config:     http2, headers
//   basic_auth_users:       user: bcrypt hash
//   basic_auth_excluded_paths: paths served without a login
//   rate_limit:             interval, burst
//
// What this exporter cannot honour is refused by its key and line, never
// passed over.
struct WebConfig
{
    // How clients' certificates are asked for, as client_auth_type names them.
    enum class ClientAuth { None, Request, RequireAny, VerifyIfGiven, RequireAndVerify };

    QString certFile; // a path, or empty with the certificate inline in cert
    QString keyFile;
    QString clientCaFile;
    QByteArray cert; // PEM, inline
    QByteArray key;
    QByteArray clientCa;
    ClientAuth clientAuth = ClientAuth::None;
    QStringList clientAllowedSans; // a client certificate must carry one of them
    int minVersion = 12;           // TLS 1.2 or 1.3
    int maxVersion = 13;
    QStringList cipherSuites; // OpenSSL's names, in order; empty for the default
    bool preferServerCipherSuites = true;
    QStringList curves;                           // OpenSSL's short names, in order; empty for the default
    bool http2Asked = false;                      // http2: true (the default) is answered over HTTP/1.1
    QList<QPair<QByteArray, QByteArray>> headers; // added to every answer
    QHash<QString, QByteArray> users;             // bcrypt hash by user name; empty: no login asked
    QStringList authExcludedPaths;                // paths served without a login (/-/healthy, say)
    std::chrono::milliseconds rateInterval{0};    // between two requests; 0: no limit
    int rateBurst = 0;

    bool tls() const { return !certFile.isEmpty() || !cert.isEmpty(); }
    // Whether only clients with a certificate signed by the client CA are served.
    bool requireClientCertificate() const { return clientAuth == ClientAuth::RequireAndVerify; }
};

// Reads a web configuration. Paths are taken relative to directory. On a
// fault, error says where and what (a line number, the key).
WebConfig parseWebConfig(const QByteArray &text, const QString &directory, QString *error);
