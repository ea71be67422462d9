#include "linuxdatagramsocket.h"

#include "linkconstants.h"
#include "socketaddress.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace {

// A slot for each datagram of a read.
constexpr unsigned kSlots = unsigned(kReceiveChunk);
// The first bytes of each slot lie side by side, room enough for a reply of
// a few hundred fields: a batch of short datagrams fills a few pages, not
// one 64 KiB stride apiece. The rest of a longer datagram goes to that
// slot's own overflow, where it is made whole.
constexpr qsizetype kHeadSize = 2048;

} // namespace

struct LinuxDatagramSocket::Buffers
{
    Buffers()
        // Uninitialised: the overflow's pages are taken from the system only
        // once a long datagram lands there.
        : bytes(qsizetype(kSlots) * (kHeadSize + kMaxDatagramSize), Qt::Uninitialized)
    {
        for (unsigned i = 0; i < kSlots; ++i) {
            iov[i][0] = iovec{head(i), size_t(kHeadSize)};
            iov[i][1] = iovec{overflow(i) + kHeadSize, size_t(kMaxDatagramSize - kHeadSize)};
            msghdr &h = headers[i].msg_hdr;
            h = msghdr{};
            h.msg_name = &from[i];
            h.msg_namelen = sizeof(sockaddr_storage);
            h.msg_iov = iov[i];
            h.msg_iovlen = 2;
        }
    }
    char *head(unsigned slot) { return bytes.data() + qsizetype(slot) * kHeadSize; }
    char *overflow(unsigned slot)
    {
        return bytes.data() + qsizetype(kSlots) * kHeadSize + qsizetype(slot) * kMaxDatagramSize;
    }

    QByteArray bytes;
    iovec iov[kSlots][2];
    sockaddr_storage from[kSlots];
    mmsghdr headers[kSlots];
    unsigned filled = 0; // slots the last read wrote to
};

LinuxDatagramSocket::LinuxDatagramSocket(QObject *parent)
    : PortableDatagramSocket(parent)
{
}

// Defined here because unique_ptr needs the complete Buffers type to delete it.
LinuxDatagramSocket::~LinuxDatagramSocket() = default;

qsizetype LinuxDatagramSocket::receive(DatagramBatch &batch, qsizetype maxCount)
{
    batch.clear();
    if (!isBound() || maxCount <= 0)
        return 0;
    if (!m_buffers)
        m_buffers = std::make_unique<Buffers>();
    Buffers &b = *m_buffers;
    // The system wrote each sender's length where the last read filled a slot.
    for (unsigned i = 0; i < b.filled; ++i)
        b.headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    b.filled = 0;
    const unsigned count = unsigned(qMin<qsizetype>(maxCount, kSlots));
    int n;
    do {
        n = ::recvmmsg(int(handle().descriptor), b.headers, count, MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return 0;
    // A failed datagram after the last may have had its length written too.
    b.filled = qMin(unsigned(n) + 1, count);
    char *const base = b.bytes.data();
    batch.setBuffer(base);
    for (unsigned i = 0; i < unsigned(n); ++i) {
        const qsizetype size = qsizetype(b.headers[i].msg_len);
        const char *at = b.head(i);
        if (size > kHeadSize) { // the rare long one, made whole in its overflow
            std::memcpy(b.overflow(i), at, size_t(kHeadSize));
            at = b.overflow(i);
        }
        batch.add(at - base, size, addressKeyOf(b.from[i]), scopeIdOf(b.from[i]));
    }
    return n;
}
