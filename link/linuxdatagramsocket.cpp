#include "linuxdatagramsocket.h"

#include "linkconstants.h"
#include "sendrefusal.h"
#include "socketaddress.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr unsigned kSlots = 64;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

AddressKey keyOf(const sockaddr_storage &from)
{
    AddressKey key{};
    if (from.ss_family == AF_INET6) {
        const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(from);
        std::memcpy(key.data(), &a6.sin6_addr, 16);
    } else if (from.ss_family == AF_INET) {
        const auto &a4 = reinterpret_cast<const sockaddr_in &>(from);
        key[10] = 0xff;
        key[11] = 0xff;
        std::memcpy(key.data() + 12, &a4.sin_addr, 4);
    }
    return key;
}

quint32 scopeOf(const sockaddr_storage &from)
{
    return from.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 &>(from).sin6_scope_id : 0;
}

// The system's reason, said so that the operator knows what to do.
QString sendError(int error)
{
    return error == EACCES ? sendRefusedText() : systemError(error);
}

} // namespace

struct LinuxDatagramSocket::Buffers
{
    Buffers()
        : bytes(size_t(kSlots) * kMaxDatagramSize)
    {
        for (unsigned i = 0; i < kSlots; ++i) {
            iov[i].iov_base = bytes.data() + size_t(i) * kMaxDatagramSize;
            iov[i].iov_len = kMaxDatagramSize;
        }
    }
    std::vector<char> bytes;
    iovec iov[kSlots];
    sockaddr_storage from[kSlots];
    mmsghdr headers[kSlots];
};

LinuxDatagramSocket::LinuxDatagramSocket(QObject *parent)
    : DatagramSocket(parent)
{
}

LinuxDatagramSocket::~LinuxDatagramSocket()
{
    close();
}

BindError LinuxDatagramSocket::bind(quint16 port)
{
    close();
    m_family = AF_INET6;
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) { // no IPv6 on this machine
        m_family = AF_INET;
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0)
        return {systemError(errno)};

    // Ask for a large receive buffer; root may go past the system's cap.
    const int want = kReceiveBufferRequest;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);

    int result;
    if (m_family == AF_INET6) {
        const int off = 0; // take IPv4 as well
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_addr = in6addr_any;
        local.sin6_port = htons(port);
        result = ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    } else {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(port);
        result = ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    }
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        return {systemError(error), error == EADDRINUSE};
    }

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
    m_port = ntohs(m_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(bound).sin6_port
                                        : reinterpret_cast<sockaddr_in &>(bound).sin_port);
    m_fd = fd;
    if (!m_buffers)
        m_buffers = std::make_unique<Buffers>();
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DatagramSocket::readyRead);
    return {};
}

int LinuxDatagramSocket::receiveBufferSize() const
{
    int size = 0;
    socklen_t length = sizeof size;
    if (m_fd < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    return size;
}

void LinuxDatagramSocket::close()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        delete m_notifier;
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

QString LinuxDatagramSocket::send(QByteArrayView data, const QHostAddress &to, quint16 port)
{
    if (m_fd < 0)
        return QStringLiteral("the socket is not open");
    sockaddr_storage target;
    const socklen_t length = toSocketAddress(to, port, m_family, target);
    if (length == 0)
        return QStringLiteral("IPv6 is not available on this machine");
    ssize_t sent;
    do {
        sent = ::sendto(m_fd, data.data(), size_t(data.size()), 0, reinterpret_cast<sockaddr *>(&target), length);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return sendError(errno);
    if (sent != data.size())
        return QStringLiteral("only part of the datagram was sent");
    return QString();
}

qsizetype LinuxDatagramSocket::receive(DatagramBatch &batch, qsizetype maxCount)
{
    batch.clearExternal();
    if (m_fd < 0 || maxCount <= 0)
        return 0;
    Buffers &b = *m_buffers;
    const unsigned count = unsigned(qMin<qsizetype>(maxCount, kSlots));
    for (unsigned i = 0; i < count; ++i) {
        msghdr &h = b.headers[i].msg_hdr;
        h = msghdr{};
        h.msg_name = &b.from[i];
        h.msg_namelen = sizeof(sockaddr_storage);
        h.msg_iov = &b.iov[i];
        h.msg_iovlen = 1;
    }
    int n;
    do {
        n = ::recvmmsg(m_fd, b.headers, count, MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return 0;
    batch.setExternal(b.bytes.data());
    for (int i = 0; i < n; ++i)
        batch.addExternal(qsizetype(i) * kMaxDatagramSize, qsizetype(b.headers[i].msg_len), keyOf(b.from[i]),
                          scopeOf(b.from[i]));
    return n;
}
