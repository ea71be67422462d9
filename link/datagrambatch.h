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

// Datagrams read from the socket in one call, with their senders. The bytes
// stay valid until the batch is filled again.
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

    void clear()
    {
        m_entries.clear();
        m_bytes.clear();
    }
    void add(QByteArrayView data, const AddressKey &sender, quint32 scope = 0)
    {
        m_entries.push_back(Entry{m_bytes.size(), data.size(), sender, scope});
        m_bytes.append(data);
    }
    // For sockets that fill their own buffer: entries then point into it.
    void setExternal(const char *base) { m_external = base; }
    void addExternal(qsizetype offset, qsizetype size, const AddressKey &sender, quint32 scope = 0)
    {
        m_entries.push_back(Entry{offset, size, sender, scope});
    }
    void clearExternal()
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
        const char *base = m_external ? m_external : m_bytes.constData();
        return QByteArrayView(base + e.offset, e.size);
    }

private:
    std::vector<Entry> m_entries;
    QByteArray m_bytes;
    const char *m_external = nullptr;
};
