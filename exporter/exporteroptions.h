#pragma once

#include "linkconstants.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// The exporter's bound on requests sent per second, whoever asks for them.
inline constexpr int kDefaultExporterRate = 1000;

// What peer A as a Prometheus exporter is run with.
struct ExporterOptions
{
    QHostAddress address; // where it takes HTTP requests
    quint16 port = 0;
    quint16 localPort = kLocalPort;     // the UDP port of every probe
    int retries = 0;                    // further requests within a probe's limit
    QStringList names;                  // the reply's fields by position
    QList<int> infoFields;              // positions (from 0) whose text is shown as soh_field_info
    QString stationsFile;               // the only stations it may probe; empty for any
    QString webConfigFile;              // TLS and users; empty for plain HTTP open to anyone
    int maxRate = kDefaultExporterRate; // requests sent per second, at most, for all probes together
    bool checkOnly = false;             // reads and checks what it is given, and ends
    QStringList sharePortWith;          // other users it shares the UDP port with
    int timeField = -1;                 // the field (from 0) that holds the station's time; -1 for none
};
