#pragma once

#include "datagrambatch.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <vector>

// The rows of the station's replies, cut on the receive thread and laid out
// as the row store keeps them: the rows' characters one byte each, one after
// the other, and the end offset of each row, so that the store copies them a
// block at a time. Datagrams from other senders are only counted.
class ReplyRows
{
public:
    // A full one goes to the window at once.
    static constexpr qsizetype kMaxRows = 16384;
    static constexpr qsizetype kMaxBytes = qsizetype(1024) * 1024;

    // Whether the rows of a datagram of that many bytes fit: its rows never
    // hold more bytes than it does.
    bool hasRoomFor(qsizetype datagramSize) const
    {
        return qsizetype(m_ends.size()) < kMaxRows && m_size + datagramSize <= kMaxBytes;
    }
    // Adds the rows of a datagram from the station when it is a reply. Its
    // memory grows to kMaxBytes at most, never past it.
    void addDatagram(QByteArrayView datagram, const AddressKey &sender);
    void addIgnored() { ++m_ignored; }
    // Empties it, keeping its memory.
    void clear();
    // Memory for rows of about that many bytes, when it holds none: taken at
    // once, not grown to a step at a time.
    void reserve(qsizetype bytes, qsizetype rows);

    bool isEmpty() const { return m_replies == 0 && m_ignored == 0; }
    // Memory held, for the hand-off's bound.
    qsizetype footprint() const { return m_bytes.capacity() + qsizetype(m_ends.capacity() * sizeof(std::uint32_t)); }

    // The rows, laid out as the row store keeps them (RowStore::appendRows()).
    QByteArrayView bytes() const { return QByteArrayView(m_bytes.constData(), m_size); }
    const std::vector<std::uint32_t> &ends() const { return m_ends; }
    qsizetype rowCount() const { return qsizetype(m_ends.size()); }
    QLatin1String row(qsizetype i) const;
    // Replies among the datagrams, whether or not they had rows.
    qint64 replyCount() const { return m_replies; }
    qint64 ignoredCount() const { return m_ignored; }
    // The sender of the last reply; valid when replyCount() > 0.
    const AddressKey &lastSender() const { return m_lastSender; }

    // Hands the rows' memory over whole, for a store that keeps them as they
    // are (RowStore::adoptRows()): bytes gets the rows' characters, ends
    // their end offsets. What the two held comes back in their place, its
    // memory kept to cut the next rows into; no rows are left here.
    void swapStorage(QByteArray &bytes, std::vector<std::uint32_t> &ends);

private:
    void grow(qsizetype needed);
    // The rows of a body (the datagram after the tag), which fit: at once
    // where no field has a space to trim, if it can (false if not), or
    // field by field, trimming each.
    bool cutWithoutTrimming(const char *body, const char *end);
    void cut(const char *body, const char *end);

    QByteArray m_bytes; // sized to its capacity; the rows are its first m_size bytes
    qsizetype m_size = 0;
    std::vector<std::uint32_t> m_ends;
    qint64 m_replies = 0;
    qint64 m_ignored = 0;
    AddressKey m_lastSender{};
};
