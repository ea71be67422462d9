#include "replyrows.h"

#include "linkconstants.h"

#include <cstring>

namespace {

// Whether the tag is anywhere in the bytes (exact case): memchr finds each
// first byte, the rest is compared. The reply rule of ReplyText, on bytes.
bool holdsTag(const char *data, qsizetype size)
{
    constexpr qsizetype kTagSize = qsizetype(sizeof(kSohTag)) - 1;
    const char *const end = data + size;
    for (const char *at = data; end - at >= kTagSize;) {
        at = static_cast<const char *>(std::memchr(at, kSohTag[0], size_t(end - at - kTagSize + 1)));
        if (!at)
            return false;
        if (std::memcmp(at, kSohTag, size_t(kTagSize)) == 0)
            return true;
        ++at;
    }
    return false;
}

} // namespace

void ReplyRows::addDatagram(QByteArrayView datagram, const AddressKey &sender)
{
    // The rule of ReplyText::forEachReplyRow() worked on the bytes, with no
    // text type in between: this runs for every datagram of a flood.
    const char *const data = datagram.data();
    const qsizetype size = datagram.size();
    if (!holdsTag(data, size))
        return;
    ++m_replies;
    m_lastSender = sender;
    if (size <= 3) // no body, no field
        return;
    // Its rows never hold more bytes than its body: sized once, cut to fit after.
    const qsizetype start = m_bytes.size();
    const qsizetype needed = start + size - 3;
    if (needed > m_bytes.capacity()) {
        constexpr qsizetype kFirstBytes = 4096;
        m_bytes.reserve(qMax(needed, qMin(kMaxBytes, qMax(kFirstBytes, 2 * m_bytes.capacity()))));
    }
    m_bytes.resize(needed);
    char *const base = m_bytes.data();
    char *out = base + start;
    const char *const end = data + size;
    for (const char *field = data + 3;;) {
        const auto *comma = static_cast<const char *>(std::memchr(field, ',', size_t(end - field)));
        const char *first = field;
        const char *last = comma ? comma : end;
        while (first < last && *first == ' ')
            ++first;
        while (last > first && last[-1] == ' ')
            --last;
        if (last > first) {
            std::memcpy(out, first, size_t(last - first));
            out += last - first;
        }
        m_ends.push_back(std::uint32_t(out - base));
        if (!comma)
            break;
        field = comma + 1;
    }
    m_bytes.resize(out - base);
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
    const std::uint32_t begin = i == 0 ? 0 : m_ends[size_t(i - 1)];
    return QLatin1String(m_bytes.constData() + begin, qsizetype(m_ends[size_t(i)] - begin));
}
