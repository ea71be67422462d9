/*
 * Turns a host name into its addresses, or into a text that says why there are none, with one
 * blocking getaddrinfo call. The name goes to the system in ASCII form, and a failure code is
 * worded by a local helper. NameLookup runs this on its worker threads, and nothing is kept here
 * between calls.
 */
#include "hostresolver.h"

#include <QUrl>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace {

QString lookupError(int code)
{
    switch (code) {
    case EAI_NONAME: return QStringLiteral("no such name is known");
#ifdef EAI_NODATA
    case EAI_NODATA: return QStringLiteral("the name has no address");
#endif
    case EAI_AGAIN: return QStringLiteral("the name server could not answer now");
    case EAI_FAIL: return QStringLiteral("the name server failed to answer");
    default: break;
    }
#ifdef Q_OS_WIN
    return QString::fromWCharArray(gai_strerrorW(code));
#else
    return QString::fromLocal8Bit(gai_strerror(code));
#endif
}

} // namespace

ResolvedHost resolveHost(const QString &name)
{
#ifdef Q_OS_WIN
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return {{}, QStringLiteral("the system's network functions could not be started")};
#endif
    ResolvedHost resolved;
    const QByteArray ascii = QUrl::toAce(name);
    if (ascii.isEmpty()) {
        resolved.error = QStringLiteral("it is not a name that can be looked up");
        return resolved;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const int code = getaddrinfo(ascii.constData(), nullptr, &hints, &found);
    if (code != 0) {
        resolved.error = lookupError(code);
    } else {
        for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
            QHostAddress address(entry->ai_addr);
            // An entry that is neither IPv4 nor IPv6 gives a null address and is passed over; the
            // rest keep the system's order.
            if (!address.isNull() && !resolved.addresses.contains(address))
                resolved.addresses.append(address);
        }
        freeaddrinfo(found);
    }
#ifdef Q_OS_WIN
    WSACleanup();
#endif
    return resolved;
}
