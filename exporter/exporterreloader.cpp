/*
 * Puts a new configuration in force in SohExporter, either in full through reload() or, when TLS
 * is on, the certificate and key alone from a repeating timer. Both paths read into locals first
 * and touch the exporter and m_running only once the reads and checks have passed, so a failed
 * read leaves the running configuration as it was. A success on either path is recorded in
 * m_running and in the file stamps, against which the next change is judged.
 */
#include "exporterreloader.h"

#include "sohexporter.h"

#include <cstdio>

namespace {

void logLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

ExporterReloader::ExporterReloader(const ExporterOptions &options, const ExporterFiles &running, SohExporter *exporter,
                                   QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_running(running)
    , m_exporter(exporter)
{
    // Whether to watch is settled once: reload() refuses to turn TLS on or off, so the timer never
    // has to be started or stopped later.
    if (m_running.web.tls()) {
        m_stamp = m_seen = tlsFilesStamp(m_running.web);
        connect(&m_watch, &QTimer::timeout, this, &ExporterReloader::checkCertificates);
        m_watch.start(kCertificateCheckMs);
    }
}

QString ExporterReloader::refuse(const QString &why)
{
    m_exporter->noteReload(false);
    logLine(QStringLiteral("peer_a: the exporter's configuration was not reloaded, and the running one stays: %1")
                .arg(why));
    return why;
}

QString ExporterReloader::reload()
{
    ExporterFiles files;
    QString error;
    if (!readExporterFiles(m_options, files, error))
        return refuse(error);
    if (const QString refusal = refusalToListen(m_options.address, files.guard()); !refusal.isEmpty())
        return refuse(refusal);
    if (files.web.tls() != m_running.web.tls())
        return refuse(QStringLiteral("TLS is turned on or off only by a restart"));
    m_exporter->setAllowedStations(files.allowed);
    m_exporter->setHttpRules(files.web);
    // Remembered logins go only when the users change.
    if (files.web.users != m_running.web.users)
        m_exporter->setUsers(files.web.users);
    if (files.web.tls()) {
        m_exporter->setTlsConfiguration(files.tls);
        // Both stamps are brought up to date, or the timer would load the same files a second
        // time.
        m_stamp = m_seen = tlsFilesStamp(files.web);
    }
    // Replaced only now, as the comparisons above need the users and TLS state that were in force
    // before.
    m_running = files;
    m_exporter->noteReload(true);
    logLine(QStringLiteral("peer_a: the exporter's configuration was reloaded: %1, %2, %3")
                .arg(files.allowed.isEmpty() ? QStringLiteral("any station may be probed")
                                             : QStringLiteral("%1 stations may be probed").arg(files.allowed.size()),
                     files.web.users.isEmpty() ? QStringLiteral("no users")
                                               : QStringLiteral("%1 users").arg(files.web.users.size()),
                     files.web.tls() ? QStringLiteral("TLS") : QStringLiteral("plain HTTP")));
    return {};
}

void ExporterReloader::checkCertificates()
{
    const auto stamp = tlsFilesStamp(m_running.web);
    // A renewal writes the certificate and the key one after the other: taken
    // once neither has changed since the last look.
    const bool settled = stamp == m_seen;
    // Stored before the test below, so a change takes two looks: the first finds stamp B where A
    // was seen and only notes it, the second finds B again, unlike m_stamp, and loads it.
    m_seen = stamp;
    if (!settled || stamp == m_stamp)
        return;
    // Noted before the read, so that files that fail to load are reported once and not at each
    // tick; the timer tries again only when they change.
    m_stamp = stamp;
    QSslConfiguration tls;
    QString error;
    if (!readTls(m_running.web, tls, error)) {
        logLine(QStringLiteral("peer_a: the renewed certificate or key was not taken, and the running one stays: %1")
                    .arg(error));
        return;
    }
    m_running.tls = tls;
    m_exporter->setTlsConfiguration(tls);
    logLine(QStringLiteral("peer_a: the certificate and key were read again: %1").arg(m_running.web.certFile));
}
