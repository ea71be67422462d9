/*
 * Carries out the actions that need neither the window nor the exporter, and turns each into an
 * exit status. runWithoutWindow() sets up the standard streams and then acts on the command;
 * canOpenWindow() is a separate test for a display.
 */
#include "runcommand.h"

#include "queryoutput.h"
#include "runquery.h"
#include "standardstreams.h"

int runWithoutWindow(const CommandLine &command, int argc, char *argv[])
{
    const StandardStreams streams; // before any descriptor is opened
    switch (command.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        // Adds a newline only where the text lacks one. A failed write must not exit 0, or a
        // caller would take missing output for success.
        if (!streams.writeOutput(command.text.toUtf8() + (command.text.endsWith(u'\n') ? "" : "\n"))) {
            streams.writeError("peer_a: standard output could not be written\n");
            return int(QueryStatus::Unknown);
        }
        return 0;
    case CommandLine::Action::Refuse: {
        if (command.exitCode == int(QueryStatus::Unknown) && command.query.format != QueryFormat::Text) {
            // A monitoring engine or a pipeline still gets its one answer.
            QueryResult refused;
            refused.reason = command.text;
            refused.finishedAt = QDateTime::currentDateTimeUtc();
            streams.writeOutput(formatQueryResult(command.query, refused).standardOutput);
            // Nagios reads its answer from standard output, so it ends here; JSON goes on to
            // explain the refusal on standard error as well.
            if (command.query.format == QueryFormat::Nagios)
                return command.exitCode;
        }
        streams.writeError(
            QStringLiteral("peer_a: %1\nTry 'peer_a --help' for the options.\n").arg(command.text).toUtf8());
        return command.exitCode;
    }
    case CommandLine::Action::Query: return runQuery(command.query, argc, argv, streams);
    case CommandLine::Action::OpenWindow:
    case CommandLine::Action::Exporter: break;
    }
    // main() runs the window and the exporter itself.
    Q_UNREACHABLE();
    return kBadCommandLine;
}

bool canOpenWindow(int &exitStatus)
{
    if (hasDisplay())
        return true;
    StandardStreams().writeError(
        "peer_a: the window needs a display, and there is none here (neither DISPLAY nor WAYLAND_DISPLAY is "
        "set).\nRun it in a desktop session, or ask a station without a window: peer_a --query STATION\n");
    // Set only on failure; when the window can open, exitStatus is left untouched.
    exitStatus = 1;
    return false;
}
