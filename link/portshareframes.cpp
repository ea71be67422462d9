/*
 * Turns the port-sharing messages into length-prefixed byte frames and cuts them out of a byte
 * stream again. Each builder writes its fields into a body in a fixed order and has it framed; the
 * reader takes them back in that same order, so a layout change must be made on both sides. The
 * reader keeps a position in its buffer, waits while a frame is incomplete, and stays failed after
 * the first malformed one.
 */
#include "portshareframes.h"

#include <QtEndian>

#include <cstring>

namespace PortShareFrames {

namespace {

template <typename T>
void put(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, qsizetype(sizeof(T)));
}

// Moves at past the value it reads and checks no bounds: the caller must know that sizeof(T) bytes
// are left.
template <typename T>
T take(const char *&at)
{
    const T value = qFromBigEndian<T>(at);
    at += sizeof(T);
    return value;
}

// The length counts the kind byte but not itself: hello(true) has a 1-byte body, so its length is
// 2 and the frame takes 6 bytes.
QByteArray framed(Kind kind, const QByteArray &body)
{
    QByteArray out;
    out.reserve(5 + body.size());
    put<quint32>(out, quint32(1 + body.size()));
    out.append(char(kind));
    out.append(body);
    return out;
}

void putAddress(QByteArray &out, const AddressKey &address)
{
    out.append(reinterpret_cast<const char *>(address.data()), qsizetype(address.size()));
}

AddressKey takeAddress(const char *&at)
{
    AddressKey address;
    std::memcpy(address.data(), at, address.size());
    at += address.size();
    return address;
}

} // namespace

QByteArray send(QByteArrayView datagram, const AddressKey &to, quint32 scope, quint16 port)
{
    QByteArray body;
    put<quint16>(body, port);
    put<quint32>(body, scope);
    putAddress(body, to);
    body.append(datagram);
    return framed(Kind::Send, body);
}

QByteArray sendResult(qint64 drops, const QString &error)
{
    QByteArray body;
    put<qint64>(body, drops);
    body.append(error.toUtf8());
    return framed(Kind::SendResult, body);
}

QByteArray datagram(qint64 drops, const AddressKey &sender, quint32 scope, QByteArrayView data)
{
    QByteArray body;
    put<qint64>(body, drops);
    put<quint32>(body, scope);
    putAddress(body, sender);
    body.append(data);
    return framed(Kind::Datagram, body);
}

QByteArray hello(bool longLived)
{
    return framed(Kind::Hello, QByteArray(1, longLived ? '\1' : '\0'));
}

// An empty list gives a valid frame with no addresses. Up to 4097 addresses fit within kMaxFrame.
QByteArray watch(const std::vector<AddressKey> &addresses)
{
    QByteArray body;
    for (const AddressKey &address : addresses)
        putAddress(body, address);
    return framed(Kind::Watch, body);
}

std::optional<Frame> Reader::next()
{
    if (m_failed || m_buffer.size() - m_start < 4)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_start);
    // Checked before waiting for the body, so that a bad length fails at once instead of letting
    // the buffer fill up.
    if (length < 1 || length > quint32(kMaxFrame)) {
        m_failed = true;
        return std::nullopt;
    }
    // m_start has not moved yet, so the next call reads this length again.
    if (m_buffer.size() - m_start - 4 < qsizetype(length))
        return std::nullopt;
    const char *at = m_buffer.constData() + m_start + 4;
    const char *end = at + length;
    m_start += 4 + qsizetype(length);
    Frame frame;
    frame.kind = Kind(*at++);
    qsizetype fields = 0;
    switch (frame.kind) {
    case Kind::Send: fields = 2 + 4 + 16; break;
    case Kind::SendResult: fields = 8; break;
    case Kind::Datagram: fields = 8 + 4 + 16; break;
    case Kind::Hello: fields = 1; break;
    case Kind::Watch: fields = 0; break;
    default: m_failed = true; return std::nullopt;
    }
    // This one check covers the unchecked reads below.
    if (end - at < fields) {
        m_failed = true;
        return std::nullopt;
    }
    switch (frame.kind) {
    case Kind::Send:
        frame.port = take<quint16>(at);
        frame.scope = take<quint32>(at);
        frame.address = takeAddress(at);
        break;
    case Kind::SendResult: frame.drops = take<qint64>(at); break;
    case Kind::Datagram:
        frame.drops = take<qint64>(at);
        frame.scope = take<quint32>(at);
        frame.address = takeAddress(at);
        break;
    case Kind::Hello: frame.longLived = *at++ != 0; break;
    case Kind::Watch:
        if ((end - at) % 16 != 0) {
            m_failed = true;
            return std::nullopt;
        }
        while (at < end)
            frame.addresses.push_back(takeAddress(at));
        break;
    }
    // A copy of its own, so it outlives the removal below, after which at and end no longer point
    // to valid data.
    frame.data = QByteArray(at, qsizetype(end - at));
    // What was read goes, now and then, so that the buffer does not grow.
    if (m_start > 65536 && m_start * 2 > m_buffer.size()) {
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    return frame;
}

} // namespace PortShareFrames
