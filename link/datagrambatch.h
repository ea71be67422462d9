#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>

#include <array>
#include <cstdint>
#include <vector>

// An IP address as 16 bytes, IPv4 held in its IPv4-mapped IPv6 form, so that
// 127.0.0.1 and ::ffff:127.0.0.1 compare equal with a plain memcmp.
using AddressKey = std::array<std::uint8_t, 16>;

AddressKey addressKey(const QHostAddress &address);
// The address back, IPv4 as a.b.c.d.
QHostAddress hostAddress(const AddressKey &key);

// Datagrams read from the socket in one call, with their senders: views into
// the socket's own buffer, valid until the batch is filled again.
class DatagramBatch
{
public:
    struct Entry
    {
        qsizetype offset = 0;
        qsizetype size = 0;
        AddressKey sender{};
        quint32 scope = 0; // interface index of a link-local sender, else 0
    };

    // The socket fills its own buffer; the entries point into it.
    void setBuffer(const char *base) { m_external = base; }
    void add(qsizetype offset, qsizetype size, const AddressKey &sender, quint32 scope = 0)
    {
        m_entries.push_back(Entry{offset, size, sender, scope});
    }
    void clear()
    {
        m_entries.clear();
        m_external = nullptr;
    }

    qsizetype count() const { return qsizetype(m_entries.size()); }
    const AddressKey &sender(qsizetype i) const { return m_entries[size_t(i)].sender; }
    quint32 scope(qsizetype i) const { return m_entries[size_t(i)].scope; }
    QByteArrayView data(qsizetype i) const
    {
        const Entry &e = m_entries[size_t(i)];
        return QByteArrayView(m_external + e.offset, e.size);
    }

private:
    std::vector<Entry> m_entries;
    const char *m_external = nullptr;
};
