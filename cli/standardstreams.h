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
