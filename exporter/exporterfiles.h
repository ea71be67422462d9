#pragma once

#include "exporterguard.h"
#include "exporteroptions.h"
#include "webconfig.h"

#include <QDateTime>
#include <QList>
#include <QSslConfiguration>
#include <QStringList>

// What the exporter reads from the files its options name, at the start and
// at each reload: the stations it may probe (--stations) and who may ask and
// how (--web-config: users, and TLS with its certificate and key).
struct ExporterFiles
{
    QStringList allowed; // empty: any station
    WebConfig web;
    QSslConfiguration tls; // when web.tls()

    // What keeps strangers from making it send requests anywhere.
    ExporterGuard guard() const;
};

// Reads every file the options name; on a fault, error says which and why.
bool readExporterFiles(const ExporterOptions &options, ExporterFiles &files, QString &error);
// The TLS side of a web configuration alone: its certificate chain, its key,
// and the certificates that sign clients' ones when it asks for them.
bool readTls(const WebConfig &web, QSslConfiguration &tls, QString &error);

// When the TLS files were last changed, and how long they are: a renewed
// certificate or key changes it.
QList<QPair<QDateTime, qint64>> tlsFilesStamp(const WebConfig &web);
