/*
 * Reads the command line and takes one of three ways: the exporter, a run without a window, or the
 * window with its event loop. The result of the chosen way is the exit code.
 */
#include "commandline.h"
#include "peerawindow.h"
#include "qtdiagnostics.h"
#include "runcommand.h"
#include "runexporter.h"
#include "standardstreams.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    quietQtDiagnostics();
    // Decided before any application object, so that only the window needs a display.
    const CommandLine command = parseCommandLine(argc, argv);
    if (command.action == CommandLine::Action::Exporter)
        return runExporter(command.exporter, argc, argv);
    if (command.action != CommandLine::Action::OpenWindow)
        return runWithoutWindow(command, argc, argv);

    // The call fills in status, which becomes the exit code when no window can open.
    if (int status = 0; !canOpenWindow(status))
        return status;
    releaseConsoleOfItsOwn();
    // Created before the window, and so destroyed after it, as Qt widgets need.
    QApplication app(argc, argv);
    ConsoleSettings settings;
    settings.sharePortWith = command.window.sharePortWith;
    PeerAWindow window(settings);
    window.show();
    return app.exec();
}
