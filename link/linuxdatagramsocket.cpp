#include "linuxdatagramsocket.h"

#include "linkconstants.h"
#include "socketaddress.h"

#include <cerrno>
#include <sys/socket.h>

#include <vector>

namespace {

// A slot for each datagram of a read.
constexpr unsigned kSlots = unsigned(kReceiveChunk);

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
    : PortableDatagramSocket(parent)
{
}

LinuxDatagramSocket::~LinuxDatagramSocket() = default;

qsizetype LinuxDatagramSocket::receive(DatagramBatch &batch, qsizetype maxCount)
{
    batch.clear();
    if (!isBound() || maxCount <= 0)
        return 0;
    if (!m_buffers)
        m_buffers = std::make_unique<Buffers>();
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
        n = ::recvmmsg(int(handle().descriptor), b.headers, count, MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return 0;
    batch.setBuffer(b.bytes.data());
    for (int i = 0; i < n; ++i)
        batch.add(qsizetype(i) * kMaxDatagramSize, qsizetype(b.headers[i].msg_len), addressKeyOf(b.from[i]),
                  scopeIdOf(b.from[i]));
    return n;
}
