#pragma once

#include "datagrambatch.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

// What the holder of a UDP port and the peer A processes it asks for say to
// each other over their local socket: frames of a 4-byte length (big-endian,
// of what follows), a 1-byte kind and its fields.
//
//   Send       asker to holder: port (2), scope (4), address (16), datagram
//   SendResult holder to asker: system drops so far (8), the error, empty if it went
//   Datagram   holder to asker: system drops so far (8), scope (4), sender (16), datagram
//   Hello      asker to holder, first: whether it asks for good (1: the window,
//              the exporter), rather than until its own time limit (0)
//   Watch      asker to holder: the addresses (16 each) whose datagrams it
//              takes although it has sent them nothing; replaces the last list
namespace PortShareFrames {

enum class Kind : char { Send = 'S', SendResult = 'R', Datagram = 'D', Hello = 'H', Watch = 'W' };

// The largest frame: a datagram of the largest size and its fields.
inline constexpr qsizetype kMaxFrame = 1 + 8 + 4 + 16 + 65535;

struct Frame
{
    Kind kind = Kind::Send;
    quint16 port = 0;
    quint32 scope = 0;
    AddressKey address{};
    qint64 drops = 0;
    bool longLived = false;            // Hello
    std::vector<AddressKey> addresses; // Watch
    QByteArray data;                   // the datagram, or the error's text in UTF-8
};

QByteArray send(QByteArrayView datagram, const AddressKey &to, quint32 scope, quint16 port);
QByteArray sendResult(qint64 drops, const QString &error);
QByteArray datagram(qint64 drops, const AddressKey &sender, quint32 scope, QByteArrayView data);
QByteArray hello(bool longLived);
QByteArray watch(const std::vector<AddressKey> &addresses);

// Takes whole frames from the front of a stream as they arrive.
class Reader
{
public:
    void append(QByteArrayView bytes) { m_buffer.append(bytes); }
    // The next whole frame, if one has come; sets failed() on a frame that is
    // too long, of an unknown kind, or too short for its fields.
    std::optional<Frame> next();
    bool failed() const { return m_failed; }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;
    bool m_failed = false;
};

} // namespace PortShareFrames
