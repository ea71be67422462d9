/*
 * Writes web configuration files into a temporary folder, has readExporterFiles read them, and
 * compares its result and message with what is expected; where promtool is found, its exit code is
 * compared too. initTestCase must run first, because it makes the certificates and keys that the
 * files name. Without openssl the tests that need them skip, and whatIsRead, which hands its text
 * and a folder straight to parseWebConfig, still runs. The configurations and PEM files share one
 * folder, so a configuration can name a certificate by its bare file name. tlsAsConfigured goes
 * one step further and checks the QSslConfiguration that comes out.
 */
#include "exporterfiles.h"
#include "webconfig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslEllipticCurve>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// The web configuration of the Prometheus exporter toolkit's format, read
// whole: every key its documentation lists, as a file of each; files that
// must be refused, each by its key and line; and, where Debian's promtool
// is installed, its own verdict on each file beside ours, so that where we
// differ, we differ on purpose (the cases say why).
class TestWebConfig : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test pairs this with files() by its name: files() runs once for each row added here.
    void files_data();
    void files();
    void whatIsRead();
    void tlsAsConfigured();
    void unreadableFilesAreRefused();

private:
    // Gives an empty array when the file cannot be opened.
    QByteArray pem(const char *name) const;
    // The file's text, with its PEM files beside it.
    QString write(const QByteArray &text) const;

    // Deleted with all it holds when the test object goes, so the keys, configurations and the
    // FIFO need no cleanup of their own.
    QTemporaryDir m_folder;
    // Set by initTestCase; the tests that name certificates skip while it is false.
    bool m_haveOpenssl = false;
};

namespace {

// Rows below derive bad hashes from this one by replacing "$10$" or the byte at index 20. Another
// hash put here must also have cost 10: otherwise the replacement finds nothing and the cost 03
// row tests a good hash.
const QByteArray kHash = "$2y$10$X0h1gDsPszWURQaxFh.zoubFi6DXncSjhoQNJgRrnGs7EsimhC7zG";
const QByteArray kTls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";

// PEM text as a YAML block under a key, indented by four.
QByteArray block(const QByteArray &key, const QByteArray &pem)
{
    // The "|" makes a YAML literal block, which keeps the line breaks PEM depends on. The key is
    // indented by two, so a block can follow either a bare "tls_server_config:" line or kTls.
    QByteArray out = "  " + key + ": |\n";
    // Trimming drops the last newline, which would otherwise split into an empty line of four
    // spaces. For example, "a\nb\n" under cert gives "  cert: |", then "    a" and "    b".
    for (const QByteArray &line : pem.trimmed().split('\n'))
        out += "    " + line + '\n';
    return out;
}

} // namespace

void TestWebConfig::initTestCase()
{
    // A failure in here fails the whole suite, since Qt Test then runs none of the test functions.
    QVERIFY(m_folder.isValid());
    m_haveOpenssl = !QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty();
    if (!m_haveOpenssl)
        return;
    // A client CA and the server's certificate, both EC (for the ECDSA
    // suites); and servers with Ed25519 and RSA keys.
    const QList<std::pair<const char *, QStringList>> kinds = {
        {"ca", {"ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"}},
        {"server", {"ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"}},
        {"ed25519", {"ed25519"}},
        {"rsa", {"rsa:2048"}}};
    // The second member is what follows -newkey: the key type, then any options for it. Each round
    // leaves a pair such as server.key and server.crt.
    for (const auto &[name, key] : kinds) {
        QProcess openssl;
        // The output names are relative, so this is what puts them beside the configurations.
        openssl.setWorkingDirectory(m_folder.path());
        // With -x509 each certificate is self-signed, so ca has not signed server; that is enough
        // here, as the tests read these files and make no connection. -nodes leaves the keys
        // unencrypted, so no passphrase is asked for.
        openssl.start(QStringLiteral("openssl"),
                      QStringList{"req", "-x509", "-newkey"} + key
                          + QStringList{"-nodes", "-days", "2", "-subj",
                                        QStringLiteral("/CN=%1").arg(QLatin1String(name)), "-addext",
                                        "subjectAltName=IP:127.0.0.1", "-keyout",
                                        QStringLiteral("%1.key").arg(QLatin1String(name)), "-out",
                                        QStringLiteral("%1.crt").arg(QLatin1String(name))});
        // False also when openssl cannot start or takes over 30 s. An openssl that is installed
        // but fails is an error, not a reason to skip.
        QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
    }
}

QByteArray TestWebConfig::pem(const char *name) const
{
    QFile file(m_folder.filePath(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TestWebConfig::write(const QByteArray &text) const
{
    // Numbers the files web-1.yml, web-2.yml and so on across all tests, so no row overwrites
    // another's.
    static int count = 0;
    const QString path = m_folder.filePath(QStringLiteral("web-%1.yml").arg(++count));
    QFile file(path);
    // A failed open is not reported here: the path is returned all the same, and the reader given
    // it finds no such file.
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    // The file is closed, and so flushed, as the function returns. The text is therefore on disk
    // before promtool, a process of its own, opens it.
    return path;
}

void TestWebConfig::files_data()
{
    // A skip in the data function skips files() as a whole, the rows without certificates
    // included.
    if (!m_haveOpenssl)
        QSKIP("openssl is not installed: no certificates to name");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");   // a part of ours; empty: read and put in force
    QTest::addColumn<bool>("promtoolOk"); // what Debian's promtool says of the same file

    // Every key of the toolkit's documentation.
    QTest::newRow("TLS and a user") << kTls + "basic_auth_users:\n  prometheus: " + kHash + "\n" << QString() << true;
    // Both quoting styles at once: double quotes on the key, single on the value.
    QTest::newRow("a quoted user and hash") << "basic_auth_users:\n  \"prometheus\": '" + kHash + "'\n"
                                            << QString() << true;
    // The "#" after the closing quote starts a comment and must not end up in the hash.
    QTest::newRow("a comment after a quoted value") << "basic_auth_users:\n  prometheus: \"" + kHash
            + "\" # for the server\n" << QString() << true;
    QTest::newRow("client certificates verified")
        << kTls + "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
        << QString() << true;
    // Debian 12's toolkit predates inline PEM and client_allowed_sans.
    QTest::newRow("inline certificate, key and client CA")
        << "tls_server_config:\n" + block("cert", pem("server.crt")) + block("key", pem("server.key"))
            + block("client_ca", pem("ca.crt")) + "  client_auth_type: RequireAndVerifyClientCert\n"
        << QString() << false;
    // No client CA is needed here, unlike for RequireAndVerifyClientCert: the certificate is asked
    // for but not verified.
    QTest::newRow("a certificate asked for") << kTls + "  client_auth_type: RequestClientCert\n" << QString() << true;
    // Allowed names go with a mode that requires a certificate; the same key without such a mode
    // is refused further down.
    QTest::newRow("any certificate, with its names")
        << kTls + "  client_auth_type: RequireAnyClientCert\n  client_allowed_sans:\n    - prometheus.example.net\n"
        << QString() << false;
    // Covers both ways YAML writes a list: one item per line for the suites, brackets for the
    // curves. The suites are ECDSA ones, matching the server's EC key.
    QTest::newRow("versions, suites and curves") << kTls
            + "  min_version: TLS12\n  max_version: TLS13\n  cipher_suites:\n"
              "    - TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256\n    - TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256\n"
              "  prefer_server_cipher_suites: false\n  curve_preferences: [CurveP256, X25519]\n"
                                                 << QString() << true;
    QTest::newRow("TLS 1.3 only") << kTls + "  min_version: TLS13\n" << QString() << true;
    QTest::newRow("HTTP/2 off, and headers") << kTls
            + "http_server_config:\n  http2: false\n  headers:\n    X-Frame-Options: deny\n"
              "    Strict-Transport-Security: max-age=31536000\n    X-Content-Type-Options: nosniff\n"
                                             << QString() << true;
    QTest::newRow("HTTP/2 asked for") << kTls + "http_server_config:\n  http2: true\n" << QString() << true;
    // Debian 12's toolkit predates rate_limit.
    QTest::newRow("a rate limit") << QByteArray("rate_limit:\n  interval: 100ms\n  burst: 10\n") << QString() << false;
    // As the toolkit's own sample has it, with paths left open (newer than Debian 12's toolkit).
    QTest::newRow("the sample's shape") << "# TLS and two users\n" + kTls + "basic_auth_users:\n  alice: " + kHash
            + "\n  bob: " + kHash + "\nbasic_auth_excluded_paths:\n- /-/healthy\n- /-/ready\n"
                                        << QString() << false;
    // A file with no settings at all is valid and asks for nothing.
    QTest::newRow("comments only") << QByteArray("# nothing yet\n") << QString() << true;
    // The three bytes before the text must be skipped, or they would become part of the first
    // key's name.
    QTest::newRow("a byte-order mark") << "\xEF\xBB\xBF" + kTls << QString() << true;
    // A section with no value counts as not given: an empty tls_server_config does not call for a
    // certificate, while one with only a key_file does.
    QTest::newRow("empty sections") << QByteArray("tls_server_config:\nbasic_auth_users:\n") << QString() << true;
    QTest::newRow("an Ed25519 key") << QByteArray(
        "tls_server_config:\n  cert_file: ed25519.crt\n  key_file: ed25519.key\n")
                                    << QString() << true;
    QTest::newRow("an RSA key") << QByteArray("tls_server_config:\n  cert_file: rsa.crt\n  key_file: rsa.key\n")
                                << QString() << true;

    // Refused, by both.
    QTest::newRow("a user twice") << "basic_auth_users:\n  alice: " + kHash + "\n  alice: " + kHash + "\n"
                                  << "line 3: alice is given twice" << false;
    QTest::newRow("an unknown section") << QByteArray("web_config:\n  x: 1\n")
                                        << "line 1: web_config is not a key of the web configuration" << false;
    QTest::newRow("an unknown TLS key") << kTls + "  ocsp_stapling: true\n"
                                        << "line 4: ocsp_stapling is not a key of tls_server_config" << false;
    // Both files exist and hold well-formed PEM of the same key type, so only the mismatch between
    // them can cause the refusal.
    QTest::newRow("the key of another certificate")
        << QByteArray("tls_server_config:\n  cert_file: server.crt\n  key_file: ca.key\n")
        << "ca.key is not the key of the certificate" << false;
    QTest::newRow("a key without a certificate")
        << QByteArray("tls_server_config:\n  key_file: server.key\n") << "needs both a certificate" << false;
    // kTls already gives cert_file, so the inline cert makes a second source for the same
    // certificate.
    QTest::newRow("a file and inline") << kTls + block("cert", pem("server.crt")) << "give cert_file or cert" << false;
    QTest::newRow("an unknown client auth") << kTls + "  client_auth_type: Sometimes\n"
                                            << "line 4: client_auth_type Sometimes is none of" << false;
    QTest::newRow("an unknown suite") << kTls + "  cipher_suites: [TLS_RSA_WITH_RC4_128_SHA]\n"
                                      << "TLS_RSA_WITH_RC4_128_SHA is not a cipher suite" << false;
    QTest::newRow("an unknown curve") << kTls + "  curve_preferences: [CurveP224]\n"
                                      << "CurveP224 is none of" << false;
    QTest::newRow("a header not allowed") << QByteArray("http_server_config:\n  headers:\n    Server: peer A\n")
                                          << "line 3: headers: Server is not one" << false;
    QTest::newRow("a frame option not allowed")
        << QByteArray("http_server_config:\n  headers:\n    X-Frame-Options: allow\n") << "deny or sameorigin" << false;
    QTest::newRow("a password, not a hash") << QByteArray("basic_auth_users:\n  alice: secret\n")
                                            << "line 2: the password of alice is not a bcrypt hash" << false;
    // bcrypt's lowest cost is 4. replace() changes the array it is called on, hence the copy of
    // the constant.
    QTest::newRow("a hash of cost 03") << "basic_auth_users:\n  alice: " + QByteArray(kHash).replace("$10$", "$03$")
            + "\n"
                                       << "line 2: the password of alice is not a bcrypt hash" << false;
    // The toolkit reads past a character no bcrypt hash holds; then nobody can log in.
    QTest::newRow("a hash with a character bcrypt has not")
        << "basic_auth_users:\n  alice: '" + QByteArray(kHash).replace(20, 1, "!") + "'\n"
        << "line 2: the password of alice is not a bcrypt hash" << true;
    // YAML does not allow tabs as indentation. Only the line is expected in the message, not the
    // parser's wording.
    QTest::newRow("tabs") << QByteArray("basic_auth_users:\n\talice: x\n") << "line 2" << false;
    // This is valid YAML, a single plain text, so it must be refused for its shape and not as a
    // syntax error.
    QTest::newRow("not a mapping") << QByteArray("<html>\n") << "takes settings" << false;
    QTest::newRow("a list where a text goes")
        << QByteArray("tls_server_config:\n  cert_file: [a, b]\n") << "line 2: cert_file takes one value" << false;
    // Each line holds ten of the one before: a stands for 10 values, b for 100, and f for
    // 1,000,000 once expanded, all from six short lines. It must be refused for that size.
    QTest::newRow("nested aliases") << QByteArray(
        "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
        "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
        "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n")
                                    << "more than a configuration can" << false;

    // Refused here, taken by the toolkit: each for a reason of ours.
    // Without a client CA of its own, the toolkit verifies clients against
    // the system's CAs: any publicly signed certificate would get in.
    QTest::newRow("client CA missing") << kTls + "  client_auth_type: RequireAndVerifyClientCert\n"
                                       << "needs client_ca_file" << true;
    // TLS 1.0 and 1.1 are broken.
    QTest::newRow("TLS 1.0") << kTls + "  min_version: TLS10\n"
                             << "line 4: min_version TLS10 is refused" << true;
    // A certificate checked only when given lets anyone in without one.
    QTest::newRow("verified if given") << kTls
            + "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: "
              "ca.crt\n"
                                       << "VerifyClientCertIfGiven is refused" << true;
    // Names matched on a certificate that need not be there match nothing
    // (and Debian 12's toolkit has no client_allowed_sans).
    QTest::newRow("names without a certificate required") << kTls + "  client_allowed_sans: [prometheus.example.net]\n"
                                                          << "client_allowed_sans needs" << false;
    // A second document would be passed over.
    QTest::newRow("a second document") << kTls + "---\nbasic_auth_users:\n  alice: " + kHash + "\n"
                                       << "a second YAML document" << true;
}

void TestWebConfig::files()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(bool, promtoolOk);
    // One file serves both readers, so the two verdicts are about the same bytes.
    const QString path = write(text);
    ExporterOptions options;
    options.webConfigFile = path;
    ExporterFiles files;
    QString said;
    const bool read = readExporterFiles(options, files, said);
    // Result and message must agree: success leaves the message empty, and a refusal has to
    // contain the row's text, so a refusal for some other reason fails the row.
    if (error.isEmpty())
        QVERIFY2(read && said.isEmpty(), qPrintable(said));
    else
        QVERIFY2(!read && said.contains(error), qPrintable(said));

    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    // Without promtool the row passes on our verdict alone, and its promtoolOk goes unchecked.
    if (promtool.isEmpty())
        return;
    QProcess check;
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("web-config"), path});
    QVERIFY(check.waitForFinished(30000));
    const QByteArray promtoolSaid = check.readAllStandardOutput() + check.readAllStandardError();
    // Compared with the row's expectation, not with our own result, so rows where the two differ
    // on purpose pass. A promtool that knows newer keys can fail the rows marked false for an
    // older one.
    QVERIFY2((check.exitCode() == 0) == promtoolOk, promtoolSaid.constData());
}

void TestWebConfig::whatIsRead()
{
    // Quoted keys and values come unquoted; paths from the file's folder.
    QString error;
    // Nothing is opened at this stage: the folder only serves to complete relative paths, so
    // neither it nor the files named need exist.
    const WebConfig web = parseWebConfig("tls_server_config:\n  'cert_file': \"a b.crt\"\n  key_file: k\n"
                                         "  client_auth_type: RequireAnyClientCert\n"
                                         "  client_allowed_sans: [\"prometheus\", 10.0.0.1]\n"
                                         "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256]\n"
                                         "  curve_preferences: [X25519]\n  max_version: TLS12\n"
                                         "http_server_config:\n  headers:\n    x-frame-options: SAMEORIGIN\n"
                                         "    Content-Security-Policy: ''\n"
                                         "basic_auth_users:\n  \"ops team\": '"
                                             + kHash + "'\nrate_limit:\n  interval: 1m30s\n  burst: 3\n",
                                         QStringLiteral("/etc/peer-a"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(web.certFile, QStringLiteral("/etc/peer-a/a b.crt"));
    QCOMPARE(web.keyFile, QStringLiteral("/etc/peer-a/k"));
    QCOMPARE(web.clientAuth, WebConfig::ClientAuth::RequireAny);
    QCOMPARE(web.clientAllowedSans, (QStringList{"prometheus", "10.0.0.1"}));
    // The configuration uses the standard TLS name of the suite; what is kept is OpenSSL's name
    // for it.
    QCOMPARE(web.cipherSuites, QStringList{"ECDHE-RSA-AES128-GCM-SHA256"});
    QCOMPARE(web.curves, QStringList{"X25519"});
    // Versions are kept as numbers: TLS12 becomes 12.
    QCOMPARE(web.maxVersion, 12);
    QCOMPARE(web.headers.size(), 1); // a blank header is unset
    // The name was written in lower case and comes back in its usual spelling, while the value
    // keeps the case it was given.
    QCOMPARE(web.headers.first().first, QByteArray("X-Frame-Options"));
    QCOMPARE(web.headers.first().second, QByteArray("SAMEORIGIN"));
    QCOMPARE(web.users.value(QStringLiteral("ops team")), kHash);
    // 1m30s is 60,000 + 30,000 ms.
    QCOMPARE(web.rateInterval.count(), 90000);
    QCOMPARE(web.rateBurst, 3);
}

void TestWebConfig::unreadableFilesAreRefused()
{
    if (!m_haveOpenssl)
        QSKIP("openssl is not installed");
    // What would be read for ever, or wait for ever, is refused at once,
    // with the file's name.
    const QString fifo = m_folder.filePath(QStringLiteral("fifo.key"));
    // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    // One of each kind: a device that has no end, a FIFO that would block, and a folder. All three
    // paths are absolute, so they are used as they stand and not completed with the
    // configuration's folder.
    for (const QString &key : {QStringLiteral("/dev/zero"), fifo, m_folder.path()}) {
        ExporterOptions options;
        // The certificate is a real one, which leaves the key file as the only thing to refuse.
        options.webConfigFile =
            write("tls_server_config:\n  cert_file: server.crt\n  key_file: " + key.toUtf8() + "\n");
        ExporterFiles files;
        QString said;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!readExporterFiles(options, files, said));
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY2(said.contains(key + QStringLiteral(" is not a regular file")), qPrintable(said));
    }
    ExporterOptions options;
    // The same rule holds for the configuration file itself, not just for the files it names.
    options.webConfigFile = QStringLiteral("/dev/zero");
    ExporterFiles files;
    QString said;
    QVERIFY(!readExporterFiles(options, files, said));
    QVERIFY2(said.contains(QStringLiteral("/dev/zero is not a regular file")), qPrintable(said));
}

void TestWebConfig::tlsAsConfigured()
{
    if (!m_haveOpenssl)
        QSKIP("openssl is not installed");
    // What the file asks of TLS is what the exporter's connections get.
    const QString path = write(kTls
                               + "  min_version: TLS13\n  curve_preferences: [CurveP384]\n"
                                 "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n");
    ExporterOptions options;
    options.webConfigFile = path;
    ExporterFiles files;
    QString error;
    QVERIFY2(readExporterFiles(options, files, error), qPrintable(error));
    // A minimum without a maximum leaves the range open upwards.
    QCOMPARE(files.tls.protocol(), QSsl::TlsV1_3OrLater);
    // The list replaces the default curves instead of adding to them. CurveP384 is the
    // configuration's name for what OpenSSL calls secp384r1.
    QCOMPARE(files.tls.ellipticCurves().size(), 1);
    QCOMPARE(files.tls.ellipticCurves().first().shortName(), QStringLiteral("secp384r1"));
    // On the server side, Qt's default mode only asks for a client certificate; VerifyPeer makes
    // the handshake fail without a valid one.
    QCOMPARE(files.tls.peerVerifyMode(), QSslSocket::VerifyPeer);
    // Only ca.crt: if the system's CAs were still in the list, certificates they signed would be
    // accepted as well.
    QCOMPARE(files.tls.caCertificates().size(), 1);
    // The requirement must reach the guard too, not only the TLS settings.
    QVERIFY(files.guard().clientCertificatesRequired);
}

// No window is involved, so a QCoreApplication is enough and the suite runs without a display.
QTEST_GUILESS_MAIN(TestWebConfig)
#include "tst_webconfig.moc"
