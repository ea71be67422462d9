#include "replyrows.h"

#include "linkconstants.h"

#include <QtAlgorithms>

#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Whether the tag is anywhere in the bytes (exact case): memchr finds each
// first byte, the rest is compared. The reply rule of ReplyText, on bytes.
bool holdsTag(const char *data, qsizetype size)
{
    constexpr qsizetype kTagSize = qsizetype(sizeof(kSohTag)) - 1;
    if (size >= kTagSize && std::memcmp(data, kSohTag, size_t(kTagSize)) == 0)
        return true; // where a station puts it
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

// The commas of [at, end), one after the other. Fields are mostly short:
// the bytes are looked at a word at a time, every comma of a word found at
// once; past a word without one, memchr finds the next, fast over a long
// field.
class CommaFinder
{
public:
    CommaFinder(const char *at, const char *end)
        : m_at(at)
        , m_end(end)
    {
    }

    // The next comma, or end when there is none.
    const char *next()
    {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        if (m_commas != 0)
            return takeComma();
        if (m_end - m_at >= 8) {
            constexpr quint64 kLows = 0x7F7F7F7F7F7F7F7FULL;
            constexpr quint64 kCommas = 0x0101010101010101ULL * quint64(',');
            quint64 word;
            std::memcpy(&word, m_at, sizeof word);
            const quint64 x = word ^ kCommas; // a comma's byte is 0 now
            // The high bit of each byte that is 0, and of no other.
            m_commas = ~(((x & kLows) + kLows) | x | kLows);
            m_word = m_at;
            m_at += 8;
            if (m_commas != 0)
                return takeComma();
            const auto *comma = static_cast<const char *>(std::memchr(m_at, ',', size_t(m_end - m_at)));
            m_at = comma ? comma + 1 : m_end;
            return comma ? comma : m_end;
        }
#endif
        for (; m_at < m_end; ++m_at) {
            if (*m_at == ',')
                return m_at++;
        }
        return m_end;
    }

private:
    const char *takeComma()
    {
        const char *comma = m_word + qCountTrailingZeroBits(m_commas) / 8;
        m_commas &= m_commas - 1;
        return comma;
    }

    const char *m_at;
    const char *const m_end;
    const char *m_word = nullptr; // where the word of m_commas starts
    quint64 m_commas = 0;         // the commas of that word not yet taken
};

// Copies n bytes, sizeof(Word) to 2 * sizeof(Word) of them, that do not
// overlap: the first and the last word, which may overlap each other.
template <typename Word>
void copyHeadAndTail(char *out, const char *from, qsizetype n)
{
    Word head;
    Word tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - qsizetype(sizeof tail), sizeof tail);
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out + n - qsizetype(sizeof tail), &tail, sizeof tail);
}

// Copies n bytes that do not overlap. A field of a few bytes is the rule:
// copied with two loads and two stores, not a call.
Q_ALWAYS_INLINE void copyBytes(char *out, const char *from, qsizetype n)
{
    if (n > 16) {
        std::memcpy(out, from, size_t(n));
    } else if (n >= 8) {
        copyHeadAndTail<quint64>(out, from, n);
    } else if (n >= 4) {
        copyHeadAndTail<quint32>(out, from, n);
    } else if (n > 0) {
        out[0] = from[0];
        out[n / 2] = from[n / 2];
        out[n - 1] = from[n - 1];
    }
}

#if defined(__SSE2__)
// A short body copied where it can be read 64 bytes at a time, zeros after
// it, and looked at so: where its commas are, a bit a byte, and whether a
// field has a space to trim (one beside a comma, or at either end). Most
// replies have none: their fields are cut with no look at spaces at all.
class ShortBody
{
public:
    static constexpr qsizetype kMaxBytes = 1024;
    static constexpr qsizetype kMaskBytes = 64;
    // Bytes that may be read after the body's end: its copy's zeros.
    static constexpr qsizetype kReadable = 32;

    // body holds 1 to kMaxBytes bytes.
    ShortBody(const char *body, qsizetype size)
        : m_masks(qsizetype((size_t(size) + kMaskBytes - 1) / kMaskBytes))
    {
        // Zeros in the last 64 bytes and the readable ones after them, then the body.
        char *const last = m_bytes + (m_masks - 1) * kMaskBytes;
        const __m128i zero = _mm_setzero_si128();
        for (qsizetype k = 0; k < (kMaskBytes + kReadable) / kChunk; ++k)
            _mm_store_si128(reinterpret_cast<__m128i *>(last + k * kChunk), zero);
        std::memcpy(m_bytes, body, size_t(size));
        for (qsizetype m = 0; m < m_masks; ++m) {
            const char *const at = m_bytes + m * kMaskBytes;
            quint64 commas = 0;
            quint64 spaces = 0;
            look(at, 0, commas, spaces);
            look(at, 1, commas, spaces);
            look(at, 2, commas, spaces);
            look(at, 3, commas, spaces);
            // A space just after a comma, or just before one, across the masks' edges too.
            m_beside |= (spaces & ((commas << 1) | m_commaCarry)) | (commas & ((spaces << 1) | m_spaceCarry));
            m_commaCarry = commas >> 63;
            m_spaceCarry = spaces >> 63;
            m_commas[m] = commas;
        }
        m_trims = m_beside != 0 || body[0] == ' ' || body[size - 1] == ' ';
    }

    bool trims() const { return m_trims; }
    // The copy: kReadable bytes may be read past the body's end.
    const char *bytes() const { return m_bytes; }
    qsizetype masks() const { return m_masks; }
    // The commas of bytes [64 m, 64 m + 64): bit i for byte 64 m + i.
    quint64 commas(qsizetype m) const { return m_commas[m]; }

private:
    static constexpr qsizetype kChunk = 16;

    // Adds the commas and spaces of chunk k of the 64 bytes at to their masks.
    static Q_ALWAYS_INLINE void look(const char *at, int k, quint64 &commas, quint64 &spaces)
    {
        const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i *>(at + k * kChunk));
        const int shift = k * int(kChunk);
        commas |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(','))))) << shift;
        spaces |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))))) << shift;
    }

    alignas(16) char m_bytes[kMaxBytes + kReadable];
    qsizetype m_masks;
    quint64 m_commas[kMaxBytes / kMaskBytes];
    quint64 m_beside = 0;
    quint64 m_commaCarry = 0; // the last mask ended in a comma (bit 0)
    quint64 m_spaceCarry = 0;
    bool m_trims = false;
};

// Room kept after the rows for copyField().
constexpr qsizetype kCopySlack = 32;

// Copies a field of n bytes to out: one of up to 32 with one or two 16-byte
// loads and stores, from where ShortBody::kReadable bytes can be read after
// it; what it writes past out + n is within kCopySlack.
Q_ALWAYS_INLINE void copyField(char *out, const char *from, qsizetype n)
{
    if (n <= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
    } else if (n <= 32) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), first);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), second);
    } else {
        std::memcpy(out, from, size_t(n));
    }
}
#endif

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
    // Its rows never hold more bytes than its body.
    const qsizetype needed = m_size + size - 3;
    if (needed > m_bytes.size())
        grow(needed);
    if (!cutWithoutTrimming(data + 3, data + size))
        cut(data + 3, data + size);
}

bool ReplyRows::cutWithoutTrimming(const char *body, const char *end)
{
#if defined(__SSE2__)
    // Short fields are copied 16 or 32 bytes at once, past their end into
    // the room after the rows, where the next field or nothing goes.
    const qsizetype size = end - body;
    if (size > ShortBody::kMaxBytes || m_size + size + kCopySlack > m_bytes.size())
        return false;
    const ShortBody copy(body, size);
    if (copy.trims())
        return false;
    char *const base = m_bytes.data();
    char *out = base + m_size;
    // No call in the loop: the ends gather here, then go in at once.
    std::uint32_t ends[ShortBody::kMaxBytes + 1];
    qsizetype count = 0;
    const char *const from = copy.bytes();
    const char *field = from;
    for (qsizetype m = 0; m < copy.masks(); ++m) {
        for (quint64 mask = copy.commas(m); mask != 0; mask &= mask - 1) {
            const char *const comma = from + m * ShortBody::kMaskBytes + qCountTrailingZeroBits(mask);
            copyField(out, field, comma - field);
            out += comma - field;
            ends[count++] = std::uint32_t(out - base);
            field = comma + 1;
        }
    }
    copyField(out, field, from + size - field);
    out += from + size - field;
    ends[count++] = std::uint32_t(out - base);
    m_ends.insert(m_ends.end(), ends, ends + count);
    m_size = out - base;
    return true;
#else
    Q_UNUSED(body);
    Q_UNUSED(end);
    return false;
#endif
}

void ReplyRows::cut(const char *body, const char *end)
{
    char *const base = m_bytes.data();
    char *out = base + m_size;
    CommaFinder commas(body, end);
    for (const char *field = body;;) {
        const char *const comma = commas.next();
        const char *first = field;
        const char *last = comma;
        if (first < last && (*first == ' ' || last[-1] == ' ')) {
            while (first < last && *first == ' ')
                ++first;
            while (last > first && last[-1] == ' ')
                --last;
        }
        copyBytes(out, first, last - first);
        out += last - first;
        m_ends.push_back(std::uint32_t(out - base));
        if (comma == end)
            break;
        field = comma + 1;
    }
    m_size = out - base;
}

void ReplyRows::grow(qsizetype needed)
{
    // Doubling, up to the bound; the whole capacity is the array's size, so
    // that rows are written without a resize each.
    constexpr qsizetype kFirstBytes = 4096;
    const qsizetype capacity = qMax(needed, qMin(kMaxBytes, qMax(kFirstBytes, 2 * m_bytes.capacity())));
    if (m_size == 0) { // nothing to keep: new memory, not a copy of the old
        m_bytes = QByteArray(capacity, Qt::Uninitialized);
        return;
    }
    m_bytes.resize(m_size);
    m_bytes.reserve(capacity);
    m_bytes.resize(m_bytes.capacity());
}

void ReplyRows::reserve(qsizetype bytes, qsizetype rows)
{
    if (m_bytes.capacity() > 0 || !m_ends.empty())
        return; // memory it has is kept, and grown only as needed
    if (bytes > m_bytes.size())
        m_bytes = QByteArray(qMin(bytes, kMaxBytes), Qt::Uninitialized);
    m_ends.reserve(size_t(qMin(rows, kMaxRows)));
}

void ReplyRows::swapStorage(QByteArray &bytes, std::vector<std::uint32_t> &ends)
{
    m_bytes.resize(m_size);
    std::swap(m_bytes, bytes);
    std::swap(m_ends, ends);
    m_bytes.resize(m_bytes.capacity());
    m_ends.clear();
    m_size = 0;
}

void ReplyRows::clear()
{
    m_size = 0; // the memory stays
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
