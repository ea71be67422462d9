/*
 * Asks the kernel how many datagrams a socket has dropped.
 */
#include "socketdrops.h"

#ifdef Q_OS_LINUX
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <cstdint>
#endif

qint64 socketDropCount(qintptr descriptor)
{
#ifdef Q_OS_LINUX
    // The socket's memory figures, its drop count among them (Linux 4.9 on).
    std::uint32_t meminfo[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof meminfo;
    // The kernel shortens length when it knows fewer figures, so it must reach past the drop
    // entry; otherwise the initial 0 would pass for a count.
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_MEMINFO, meminfo, &length) != 0
        || length < socklen_t(sizeof(std::uint32_t) * (SK_MEMINFO_DROPS + 1)))
        return -1;
    return meminfo[SK_MEMINFO_DROPS];
#else
    Q_UNUSED(descriptor);
    return -1;
#endif
}
