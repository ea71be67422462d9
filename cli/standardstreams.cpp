#include "standardstreams.h"

#include <QtGlobal>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

// Whether descriptor fd was closed; if so, it is taken by the null device.
bool holdIfClosed(int fd)
{
#ifdef Q_OS_UNIX
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        return false;
    const int held = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (held >= 0 && held != fd) { // lowest free number first, so this is rare
        ::dup2(held, fd);
        ::close(held);
    }
    return true;
#else
    Q_UNUSED(fd);
    return false;
#endif
}

bool write(std::FILE *stream, const QByteArray &bytes)
{
    const size_t written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    return std::fflush(stream) == 0 && written == size_t(bytes.size()) && !std::ferror(stream);
}

#ifdef Q_OS_WIN
// peer_a.exe is a program of the window system, which has no console. Run
// from one all the same, it writes there: streams that lead nowhere are
// pointed at the console that started it. Streams sent to a pipe or a file
// are kept.
void useParentConsole()
{
    const auto leadsNowhere = [](DWORD which) {
        const HANDLE handle = GetStdHandle(which);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN;
    };
    const bool output = leadsNowhere(STD_OUTPUT_HANDLE);
    const bool error = leadsNowhere(STD_ERROR_HANDLE);
    if ((!output && !error) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (output)
        std::freopen("CONOUT$", "w", stdout);
    if (error)
        std::freopen("CONOUT$", "w", stderr);
}
#endif

} // namespace

StandardStreams::StandardStreams()
{
#ifdef Q_OS_WIN
    useParentConsole();
    // The same bytes on every system: lines end in LF, not CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    holdIfClosed(0);
    m_outputClosed = holdIfClosed(1);
    m_errorClosed = holdIfClosed(2);
}

bool StandardStreams::writeOutput(const QByteArray &bytes) const
{
    if (bytes.isEmpty())
        return true;
    return !m_outputClosed && write(stdout, bytes);
}

bool StandardStreams::writeError(const QByteArray &bytes) const
{
    if (bytes.isEmpty())
        return true;
    return !m_errorClosed && write(stderr, bytes);
}

void releaseConsoleOfItsOwn()
{
#ifdef Q_OS_WIN
    DWORD attached[2];
    if (GetConsoleWindow() && GetConsoleProcessList(attached, 2) == 1)
        FreeConsole();
#endif
}

bool hasDisplay()
{
#ifdef Q_OS_WIN
    return true;
#else
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#endif
}
