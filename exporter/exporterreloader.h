#pragma once

#include "exporterfiles.h"

#include <QObject>
#include <QTimer>

class SohExporter;

// Puts what the files of the exporter's options say in force again: all of
// them on reload() (SIGHUP, POST /-/reload), and the certificate and key
// whenever they change on disk, so that a renewed certificate is served
// without a restart. A file that fails leaves the running configuration in
// force; the exporter's metrics and its standard error say so, and why.
// Probes under way go on as they were.
class ExporterReloader : public QObject
{
    Q_OBJECT
public:
    // How often the certificate's and key's files are looked at.
    static constexpr int kCertificateCheckMs = 1000;

    // running: what the exporter was started with.
    ExporterReloader(const ExporterOptions &options, const ExporterFiles &running, SohExporter *exporter,
                     QObject *parent = nullptr);

    // Re-reads every file; empty when all is in force, else why nothing changed.
    QString reload();

private:
    QString refuse(const QString &why);
    void checkCertificates();

    ExporterOptions m_options;
    ExporterFiles m_running;
    SohExporter *m_exporter = nullptr;
    QTimer m_watch;
    QList<QPair<QDateTime, qint64>> m_stamp; // of the files now in force
    QList<QPair<QDateTime, qint64>> m_seen;  // at the last look: a change is taken once it has settled
};
