/*
 * Packs the rows of replies into one block of bytes with an end offset for each, in memory that
 * clear() keeps.
 */
#include "replyrows.h"

#include "replytext.h"

#include <cstring>

void ReplyRows::addDatagram(QByteArrayView datagram, const AddressKey &sender)
{
    const qsizetype needed = m_bytes.size() + datagram.size();
    if (needed > m_bytes.capacity()) {
        constexpr qsizetype kFirstBytes = 4096;
        // Doubling keeps reallocations few: with capacity 4096 and 5000 bytes needed, 8192 are
        // reserved. The needed size wins over kMaxBytes, so the caller must ask hasRoomFor()
        // first.
        m_bytes.reserve(qMax(needed, qMin(kMaxBytes, qMax(kFirstBytes, 2 * m_bytes.capacity()))));
    }
    const bool isReply = ReplyText::forEachReplyRow(datagram, [this](QLatin1String row) {
        const qsizetype start = m_bytes.size();
        m_bytes.resize(start + row.size());
        if (!row.isEmpty())
            std::memcpy(m_bytes.data() + start, row.data(), size_t(row.size()));
        m_ends.push_back(std::uint32_t(m_bytes.size()));
    });
    if (!isReply)
        return;
    ++m_replies;
    m_lastSender = sender;
}

void ReplyRows::clear()
{
    m_bytes.resize(0); // keeps the memory, unlike QByteArray::clear()
    m_ends.clear();
    m_replies = 0;
    m_ignored = 0;
}

QLatin1String ReplyRows::row(qsizetype i) const
{
    // A row starts where the one before ended: ends 3 and 7 make row 1 bytes 3 to 6.
    const std::uint32_t begin = i == 0 ? 0 : m_ends[size_t(i - 1)];
    return QLatin1String(m_bytes.constData() + begin, qsizetype(m_ends[size_t(i)] - begin));
}
