/*
 * Turns the text of a web configuration into a WebConfig, line by line: parseWebConfig() splits a
 * line at its first colon, scalar() unquotes the value, and the last unindented key decides how
 * the indented lines below it are read. Unknown keys are faults, so a setting that would have no
 * effect is reported instead of skipped. The rules between settings are checked after the last
 * line, so the order of the settings does not matter.
 */
#include "webconfig.h"

#include <QDir>
#include <QList>

namespace {

// A YAML scalar as written in these files: plain, 'single' or "double" quoted.
bool scalar(QByteArray text, QByteArray *value)
{
    text = text.trimmed();
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"')) {
        if (text.back() != text.front())
            return false;
        *value = text.mid(1, text.size() - 2);
        if (text.front() == '\'')
            value->replace("''", "'");
        // Backslash escapes are not decoded, so a double-quoted value that holds a backslash is
        // refused rather than read with another meaning. Between single quotes a backslash is an
        // ordinary character, and 'it''s' gives it's.
        return text.front() == '\'' || !value->contains('\\');
    }
    // A comment ends a plain value.
    const qsizetype comment = text.indexOf(" #");
    *value = (comment < 0 ? text : text.first(comment)).trimmed();
    return true;
}

// Checks the form only: 60 characters, of which a start such as $2b$10$ takes 7 and the salt and
// digest 53. That is enough to tell a hash from a password written in clear.
bool isBcrypt(const QByteArray &hash)
{
    return hash.size() == 60 && (hash.startsWith("$2a$") || hash.startsWith("$2b$") || hash.startsWith("$2y$"));
}

} // namespace

WebConfig parseWebConfig(const QByteArray &text, const QString &directory, QString *error)
{
    WebConfig config;
    // The empty WebConfig returned on a fault has neither TLS nor users, just like that of an
    // empty file, so a caller must look at error before using the result.
    const auto fault = [error](int line, const QString &what) {
        *error = QStringLiteral("line %1: %2").arg(line).arg(what);
        return WebConfig();
    };
    const QDir base(directory);
    // An absolute path stays as it is. With the directory /etc/exporter, ../tls/a.crt becomes
    // /etc/tls/a.crt.
    const auto path = [&base](const QByteArray &value) {
        return QDir::cleanPath(base.absoluteFilePath(QString::fromUtf8(value)));
    };
    QByteArray section;
    QString clientAuth;
    const QList<QByteArray> lines = text.split('\n');
    for (int number = 1; number <= lines.size(); ++number) {
        QByteArray line = lines[number - 1];
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray content = line.trimmed();
        if (content.isEmpty() || content.startsWith('#') || content == "---")
            continue;
        // Tested before the indentation, which looks for a space alone: a line indented with a tab
        // would pass for a section. A tab inside a value is refused too.
        if (line.contains('\t'))
            return fault(number, QStringLiteral("indent with spaces, not tabs"));
        // Later colons belong to the value, so C:/tls/a.crt stays whole. A missing colon (-1) and
        // an empty key (0) are both refused.
        const qsizetype colon = content.indexOf(':');
        if (colon <= 0)
            return fault(number, QStringLiteral("expected KEY: VALUE"));
        const QByteArray key = content.first(colon).trimmed();
        QByteArray value;
        if (!scalar(content.sliced(colon + 1), &value))
            return fault(number, QStringLiteral("the value of %1 is not a plain or quoted text").arg(key));
        // One leading space is enough to belong to the section above; the depth is not compared.
        if (!line.startsWith(' ')) {
            if (!value.isEmpty() && value != "{}")
                return fault(number, QStringLiteral("%1 takes its settings on the lines below it").arg(key));
            if (key != "tls_server_config" && key != "basic_auth_users")
                return fault(number,
                             QStringLiteral("%1 is not read by this exporter: it takes tls_server_config and "
                                            "basic_auth_users")
                                 .arg(QString::fromUtf8(key)));
            section = key;
            continue;
        }
        if (section.isEmpty())
            return fault(number, QStringLiteral("%1 is indented under nothing").arg(key));
        if (section == "basic_auth_users") {
            if (!isBcrypt(value))
                return fault(number,
                             QStringLiteral("the password of %1 is not a bcrypt hash ($2b$...): the file "
                                            "holds hashes, never passwords")
                                 .arg(QString::fromUtf8(key)));
            // A user name given twice keeps the later hash.
            config.users.insert(QString::fromUtf8(key), value);
        } else if (key == "cert_file") {
            config.certFile = path(value);
        } else if (key == "key_file") {
            config.keyFile = path(value);
        } else if (key == "client_ca_file") {
            config.clientCaFile = path(value);
        } else if (key == "client_auth_type") {
            clientAuth = QString::fromUtf8(value);
            if (clientAuth != u"NoClientCert" && clientAuth != u"RequireAndVerifyClientCert")
                return fault(number,
                             QStringLiteral("client_auth_type %1 is not taken: give NoClientCert or "
                                            "RequireAndVerifyClientCert")
                                 .arg(clientAuth));
            config.requireClientCertificate = clientAuth == u"RequireAndVerifyClientCert";
        } else {
            return fault(number,
                         QStringLiteral("%1 is not read by this exporter: tls_server_config takes cert_file, "
                                        "key_file, client_auth_type and client_ca_file")
                             .arg(QString::fromUtf8(key)));
        }
    }
    // True when just one of the two is set; with neither, the exporter runs without TLS.
    if (config.certFile.isEmpty() != config.keyFile.isEmpty()) {
        *error = QStringLiteral("tls_server_config needs both cert_file and key_file");
        return WebConfig();
    }
    if (config.requireClientCertificate && config.clientCaFile.isEmpty()) {
        *error = QStringLiteral("client_auth_type %1 needs client_ca_file").arg(clientAuth);
        return WebConfig();
    }
    // Certificates to check clients against would go unused here, so they are refused even beside
    // an explicit NoClientCert.
    if (!config.clientCaFile.isEmpty() && !config.requireClientCertificate) {
        *error = QStringLiteral("client_ca_file goes with client_auth_type RequireAndVerifyClientCert");
        return WebConfig();
    }
    if (config.requireClientCertificate && !config.tls()) {
        *error = QStringLiteral("client certificates go with cert_file and key_file");
        return WebConfig();
    }
    error->clear();
    return config;
}
