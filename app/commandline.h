#pragma once

#include "exporteroptions.h"
#include "queryoptions.h"

#include <QString>
#include <QStringList>

// Exit status of a command line refused outside --query (which exits UNKNOWN, 3).
inline constexpr int kBadCommandLine = 2;

// What the command line asks of peer A, decided before any application
// object exists, so that --help, --version, a bad option and the headless
// query never need a display.
struct CommandLine
{
    enum class Action { OpenWindow, ShowHelp, ShowVersion, Query, Exporter, Refuse };

    Action action = Action::OpenWindow;
    QString text;     // the usage (ShowHelp), the version line, or why it is refused
    int exitCode = 0; // for Refuse: 3 when --query was asked for, else kBadCommandLine
    QueryOptions query;
    ExporterOptions exporter;
    struct Window
    {
        QStringList sharePortWith; // other users it shares the UDP port with
    } window;
};

// arguments as in main's argv, the program's name first.
CommandLine parseCommandLine(const QStringList &arguments);
CommandLine parseCommandLine(int argc, char *argv[]);
