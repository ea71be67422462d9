#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// Who may reach the exporter, and how: the web configuration file that the
// Prometheus ecosystem's exporters share, the part of it that is read here:
//
//   tls_server_config:
//     cert_file: server.crt
//     key_file: server.key
//     client_auth_type: RequireAndVerifyClientCert   # optional
//     client_ca_file: clients.crt                    # with it
//   basic_auth_users:
//     prometheus: $2b$10$...                         # a bcrypt hash
struct WebConfig
{
    QString certFile; // empty: no TLS
    QString keyFile;
    QString clientCaFile;
    bool requireClientCertificate = false; // signed by one in clientCaFile
    QHash<QString, QByteArray> users;      // bcrypt hash by user name; empty: no login asked

    bool tls() const { return !certFile.isEmpty(); }
};

// Reads a web configuration. Paths are taken relative to directory. On a
// fault, error says where and what (a line number, the key).
WebConfig parseWebConfig(const QByteArray &text, const QString &directory, QString *error);
