#pragma once

#include <QByteArray>

// Standard output and error for a program that runs without a window.
//
// A stream that was closed when the program started (`peer_a ... >&-`) is
// held on the null device, so that no socket or event descriptor opened later
// takes its number and gets written into; writing to it then fails, as does
// any write that the system refuses (a full disk, a closed pipe). Make one
// before anything else opens a file or socket.
class StandardStreams
{
public:
    StandardStreams();

    // Each writes all of bytes and flushes; false when they did not get out.
    bool writeOutput(const QByteArray &bytes) const;
    bool writeError(const QByteArray &bytes) const;

private:
    bool m_outputClosed = false;
    bool m_errorClosed = false;
};

// On Windows, lets go of a console that was opened for this program alone:
// peer_a.com started from Explorer (a double click) rather than from a
// command window. The window then opens as peer_a.exe's does, with no console
// left beside it. A console shared with a shell is kept. Elsewhere it does
// nothing.
void releaseConsoleOfItsOwn();

// Whether a window can be shown here: on X11 and Wayland systems, a display
// named by DISPLAY or WAYLAND_DISPLAY, or a platform chosen by QT_QPA_PLATFORM;
// always on Windows.
bool hasDisplay();
