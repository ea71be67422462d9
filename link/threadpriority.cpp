/*
 * Raises only the calling thread: one call on Windows, elsewhere the full raise first, then as
 * much as raisedNiceness() finds within the user's limit.
 */
#include "threadpriority.h"

#ifdef Q_OS_WIN
#include <windows.h>

bool raiseThisThreadPriority()
{
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

#else
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

bool raiseThisThreadPriority()
{
    // On Linux a thread's niceness is its own, set by its thread id.
    const auto thread = id_t(::syscall(SYS_gettid));
    // -1 is also a valid niceness, so only errno, cleared beforehand, tells a failure.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0)
        return false;
    if (::setpriority(PRIO_PROCESS, thread, current - kNiceRaise) == 0)
        return true;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0)
        return false;
    const int wanted = raisedNiceness(current, quint64(limit.rlim_cur));
    return wanted < current && ::setpriority(PRIO_PROCESS, thread, wanted) == 0;
}

#endif

int raisedNiceness(int current, quint64 niceLimit)
{
    // From niceness 0, a limit of 22 gives -2 instead of -5; a limit of 0 gives 20, which leaves
    // current unchanged. The cap at 40 keeps an unlimited value from overflowing int.
    const int lowest = 20 - int(qMin<quint64>(niceLimit, 40));
    return qMin(current, qMax(lowest, qMax(current - kNiceRaise, -20)));
}
