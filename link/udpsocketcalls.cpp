#include "udpsocketcalls.h"

#include "linkconstants.h"
#include "sendrefusal.h"
#include "socketaddress.h"

#include <chrono>
#include <thread>

#ifdef Q_OS_WIN
#include <mswsock.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#endif
#endif

namespace {

#ifdef Q_OS_WIN
using Native = SOCKET;
using Length = int;
using Count = int;
constexpr Native kNoSocket = INVALID_SOCKET;
constexpr int kInterrupted = WSAEINTR;
constexpr int kAddressInUse = WSAEADDRINUSE;
constexpr int kAccessDenied = WSAEACCES;

int lastError()
{
    return WSAGetLastError();
}

void closeNative(Native socket)
{
    ::closesocket(socket);
}

// Not inherited by programs that this one starts.
Native newSocket(int family)
{
    return ::WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

// Windows lets a later socket share or take a port unless the first one
// binds it exclusively. It also reports an ICMP "port unreachable" for an
// earlier send as a failed read (WSAECONNRESET); that report is turned off.
bool prepareNative(Native socket)
{
    const BOOL on = TRUE;
    ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof on);
    BOOL report = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    u_long nonBlocking = 1;
    return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

// A read that fails only because of such a report, should it still come.
bool isStaleReport(int error)
{
    return error == WSAECONNRESET || error == WSAENETRESET;
}

int receiveOne(Native socket, char *buffer, sockaddr_storage &from)
{
    int length = sizeof from;
    return ::recvfrom(socket, buffer, kMaxDatagramSize, 0, reinterpret_cast<sockaddr *>(&from), &length);
}
#else
using Native = int;
using Length = socklen_t;
using Count = size_t;
constexpr Native kNoSocket = -1;
constexpr int kInterrupted = EINTR;
constexpr int kAddressInUse = EADDRINUSE;
constexpr int kAccessDenied = EACCES;

int lastError()
{
    return errno;
}

void closeNative(Native socket)
{
    ::close(socket);
}

Native newSocket(int family)
{
    return ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

bool prepareNative(Native)
{
    return true; // POSIX never shares a bound port without SO_REUSEADDR or SO_REUSEPORT
}

bool isStaleReport(int error)
{
    return error == ECONNREFUSED;
}

// recvmsg, where recvfrom would do as well: the buffer's size is not known
// here, so a fortified recvfrom could check nothing.
ssize_t receiveOne(Native socket, char *buffer, sockaddr_storage &from)
{
    iovec part{buffer, size_t(kMaxDatagramSize)};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
#ifdef Q_OS_LINUX
    // The system call itself: the C library's recvmsg is a point where a
    // thread may be cancelled, and marking it so cost as much as the rest
    // of the read. No thread here is ever cancelled.
    return ::syscall(SYS_recvmsg, socket, &message, 0);
#else
    return ::recvmsg(socket, &message, 0);
#endif
}
#endif

Native nativeOf(const UdpSocketHandle &socket)
{
    return Native(socket.descriptor);
}

void askForLargeReceiveBuffer(Native socket)
{
    const int want = kReceiveBufferRequest;
#ifdef Q_OS_LINUX
    // Root (or CAP_NET_ADMIN) may go past the system's cap.
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) == 0)
        return;
#endif
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&want), sizeof want);
}

int bindAny(Native socket, int family, quint16 port)
{
    sockaddr_storage local{};
    Length length;
    if (family == AF_INET6) {
        auto &a6 = reinterpret_cast<sockaddr_in6 &>(local);
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_any;
        a6.sin6_port = htons(port);
        length = sizeof a6;
    } else {
        auto &a4 = reinterpret_cast<sockaddr_in &>(local);
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_ANY);
        a4.sin_port = htons(port);
        length = sizeof a4;
    }
    return ::bind(socket, reinterpret_cast<const sockaddr *>(&local), length);
}

quint16 boundPort(Native socket)
{
    sockaddr_storage bound{};
    Length length = sizeof bound;
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&bound), &length) != 0)
        return 0;
    return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 &>(bound).sin6_port
                                             : reinterpret_cast<const sockaddr_in &>(bound).sin_port);
}

// Closes what was opened and says why the bind failed.
UdpSocketHandle failed(Native socket, BindError &error, int code)
{
    if (socket != kNoSocket)
        closeNative(socket);
#ifdef Q_OS_WIN
    WSACleanup();
#endif
    // The port's state in words of our own: the systems word it differently,
    // and Windows not at all plainly.
    error = code == kAddressInUse ? BindError{QStringLiteral("it is already in use"), true, {}}
                                  : BindError{qt_error_string(code), false, {}};
    return {};
}

} // namespace

QString portHolderCommand(quint16 port)
{
#ifdef Q_OS_WIN
    return QStringLiteral("\"netstat -ano -p udp | findstr :%1\"").arg(port);
#else
    return QStringLiteral("\"ss -ulpn 'sport = :%1'\"").arg(port);
#endif
}

UdpSocketHandle openUdpSocket(quint16 port, BindError &error)
{
    error = {};
#ifdef Q_OS_WIN
    WSADATA data;
    if (const int code = WSAStartup(MAKEWORD(2, 2), &data); code != 0) {
        error = {qt_error_string(code), false, {}};
        return {};
    }
#endif
    int family = AF_INET6;
    Native socket = newSocket(family);
    if (socket == kNoSocket) { // no IPv6 on this machine
        family = AF_INET;
        socket = newSocket(family);
    }
    if (socket == kNoSocket || !prepareNative(socket))
        return failed(socket, error, lastError());
    askForLargeReceiveBuffer(socket);
    if (family == AF_INET6) {
        const int off = 0; // take IPv4 as well (Windows' default is IPv6 only)
        ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&off), sizeof off);
    }
    if (bindAny(socket, family, port) != 0)
        return failed(socket, error, lastError());
    return UdpSocketHandle{qintptr(socket), family, boundPort(socket)};
}

void closeUdpSocket(UdpSocketHandle &socket)
{
    if (!socket.isOpen())
        return;
    closeNative(nativeOf(socket));
#ifdef Q_OS_WIN
    WSACleanup();
#endif
    socket = {};
}

int udpReceiveBufferSize(const UdpSocketHandle &socket)
{
    int size = 0;
    Length length = sizeof size;
    if (!socket.isOpen()
        || ::getsockopt(nativeOf(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&size), &length) != 0)
        return 0;
    return size;
}

QString sendUdpDatagram(const UdpSocketHandle &socket, QByteArrayView data, const QHostAddress &to, quint16 port)
{
    if (!socket.isOpen())
        return QStringLiteral("the socket is not open");
    sockaddr_storage target;
    const socklen_t length = toSocketAddress(to, port, socket.family, target);
    if (length == 0)
        return QStringLiteral("IPv6 is not available on this machine");
    for (;;) {
        const auto sent = ::sendto(nativeOf(socket), data.data(), Count(data.size()), 0,
                                   reinterpret_cast<const sockaddr *>(&target), Length(length));
        if (sent == data.size())
            return QString();
        if (sent >= 0)
            return QStringLiteral("only part of the datagram was sent");
        const int error = lastError();
        if (error == kInterrupted)
            continue;
        return error == kAccessDenied ? sendRefusedText() : qt_error_string(error);
    }
}

qsizetype receiveUdpDatagram(const UdpSocketHandle &socket, char *buffer, AddressKey &sender, quint32 &scope)
{
    if (!socket.isOpen())
        return -1;
    for (;;) {
        // Only the family is set beforehand: the system writes the rest, and
        // a sender it did not write reads as none. Clearing all 128 bytes for
        // every datagram cost a third of the read's own work.
        sockaddr_storage from;
        from.ss_family = AF_UNSPEC;
        const auto size = receiveOne(nativeOf(socket), buffer, from);
        if (size >= 0) {
            sender = addressKeyOf(from);
            scope = scopeIdOf(from);
            return qsizetype(size);
        }
        const int error = lastError();
        if (error != kInterrupted && !isStaleReport(error))
            return -1; // nothing waits (or the socket failed: the next wake-up says so again)
    }
}

bool waitUdpReadable(const UdpSocketHandle &socket, int milliseconds)
{
    int ready = -1;
    short returned = 0;
    if (socket.isOpen()) {
#ifdef Q_OS_WIN
        WSAPOLLFD entry{};
        entry.fd = Native(socket.descriptor);
        entry.events = POLLRDNORM;
        ready = ::WSAPoll(&entry, 1, milliseconds);
        returned = entry.revents;
#else
        pollfd entry{int(socket.descriptor), POLLIN, 0};
        do {
            ready = ::poll(&entry, 1, milliseconds);
        } while (ready < 0 && errno == EINTR);
        returned = entry.revents;
#endif
    }
    if (ready == 0)
        return false;
    // Readable, or an error that the next read takes away.
    if (ready > 0 && (returned & POLLNVAL) == 0)
        return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return false;
}
