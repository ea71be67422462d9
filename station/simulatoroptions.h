#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the simulator is asked to do: play stations (the default) or flood a
// port with records.
struct SimulatorOptions
{
    // Stations
    QList<QHostAddress> addresses; // a station each
    QList<QHostAddress> silent;
    QList<QHostAddress> lowBattery;
    QList<QHostAddress> failed;
    quint16 port = 0;
    bool portGiven = false;
    qint64 replies = 1;
    qint64 clockAheadMs = 0;
    bool logRequests = false;

    // Flood, when flood > 0
    qint64 flood = 0;
    QHostAddress toAddress;
    quint16 toPort = 0;
    qint64 rate = 0;      // records per second, 0 for as fast as possible
    qint64 padToSize = 0; // bytes; 0 for no padding
    qint64 padEvery = 1;  // pad every n-th record
};

// The options read from arguments (the program's name first), or why they
// cannot be. --help prints the help and exits, as does an unknown option
// (with its error).
std::optional<SimulatorOptions> readSimulatorOptions(const QStringList &arguments, QString &error);
