#pragma once

#include "datagrambatch.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1String>

#include <cstdint>
#include <vector>

// The station's datagrams of one read, copied out of the socket's buffer,
// with the rows of those that are replies already cut out (ReplyText): what
// the receive thread hands to the window. Rows and datagrams are views into
// one block of bytes, in arrival order.
class ReceivedBatch
{
public:
    struct Span
    {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    struct Datagram
    {
        Span bytes;
        AddressKey sender{};
        std::uint32_t firstRow = 0; // rows [firstRow, endRow) are its rows
        std::uint32_t endRow = 0;
        bool isReply = false;
    };

    // Copies a datagram from the station and cuts its rows when it is a reply.
    void addDatagram(QByteArrayView data, const AddressKey &sender);
    // A datagram from another sender, not kept.
    void addIgnored() { ++m_ignored; }
    // Empties it, keeping its memory for the next read.
    void clear()
    {
        m_bytes.clear();
        m_rows.clear();
        m_datagrams.clear();
        m_ignored = 0;
    }

    qsizetype datagramCount() const { return qsizetype(m_datagrams.size()); }
    const Datagram &datagram(qsizetype i) const { return m_datagrams[size_t(i)]; }
    QByteArrayView data(qsizetype i) const { return view(m_datagrams[size_t(i)].bytes); }
    QLatin1String row(std::uint32_t i) const
    {
        const Span &span = m_rows[i];
        return QLatin1String(m_bytes.constData() + span.offset, qsizetype(span.size));
    }
    qint64 ignoredCount() const { return m_ignored; }
    bool isEmpty() const { return m_datagrams.empty() && m_ignored == 0; }
    // The memory it holds, for the hand-off's bound.
    qsizetype footprint() const
    {
        return m_bytes.size() + qsizetype(m_rows.size() * sizeof(Span) + m_datagrams.size() * sizeof(Datagram));
    }

private:
    QByteArrayView view(const Span &span) const
    {
        return QByteArrayView(m_bytes.constData() + span.offset, qsizetype(span.size));
    }

    QByteArray m_bytes;
    std::vector<Span> m_rows;
    std::vector<Datagram> m_datagrams;
    qint64 m_ignored = 0;
};
