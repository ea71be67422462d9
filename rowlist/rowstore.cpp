#include "rowstore.h"

#include <algorithm>
#include <cstring>
#include <utility>

RowStore::RowStore(qint64 capacity, qint64 byteBudget)
    : m_capacity(qMax<qint64>(1, capacity))
    , m_byteBudget(qMax<qint64>(0, byteBudget))
{
}

void RowStore::append(QStringView row)
{
    // The row is already counted when appendRow returns, so all its characters must be written
    // before anything else touches the store.
    char *out = appendRow(row.size());
    for (const QChar c : row)
        *out++ = char(c.unicode()); // callers hand over Latin-1 text
    dropOverBudget();
}

void RowStore::append(QLatin1String row)
{
    char *out = appendRow(row.size());
    // An empty row may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!row.isEmpty())
        std::memcpy(out, row.data(), size_t(row.size()));
    dropOverBudget();
}

void RowStore::appendRows(QByteArrayView bytes, const std::vector<std::uint32_t> &ends)
{
    const qsizetype count = qsizetype(ends.size());
    qsizetype row = 0;
    while (row < count) {
        const std::uint32_t begin = row == 0 ? 0 : ends[size_t(row - 1)];
        Block &block = blockWithRoom(qsizetype(ends[size_t(row)] - begin));
        const qsizetype base = block.bytes.size();
        // The rows from row on that this block takes: as many as its row
        // count and its bytes allow, the first always.
        const qsizetype rowRoom = kBlockRows - qsizetype(block.ends.size());
        const auto first = ends.begin() + row;
        auto last = ends.begin() + qMin(count, row + rowRoom);
        const auto byteRoom = std::uint32_t(qMax<qsizetype>(0, kBlockBytes - base));
        last = std::upper_bound(first, last, begin + byteRoom);
        last = std::max(last, first + 1);
        const std::uint32_t end = *(last - 1);
        block.bytes.append(bytes.data() + begin, qsizetype(end - begin));
        const size_t had = block.ends.size();
        block.ends.resize(had + size_t(last - first));
        std::transform(first, last, block.ends.begin() + qsizetype(had),
                       [shift = std::uint32_t(base) - begin](std::uint32_t e) { return e + shift; });
        m_end += last - first;
        m_textBytes += end - begin;
        row += last - first;
    }
    dropOverBudget();
}

void RowStore::adoptRows(QByteArray &bytes, std::vector<std::uint32_t> &ends)
{
    const qsizetype count = qsizetype(ends.size());
    // Copying costs per row, not per byte: many short rows are worth taking
    // over, a few long ones are not. Nor is memory much larger than its rows,
    // which would give its slack back to the allocator in pieces.
    const bool fitsABlock = count <= kBlockRows && bytes.size() <= kBlockBytes;
    const bool manyRows = count >= kBlockRows / 4;
    const bool snug = bytes.capacity() <= 2 * bytes.size() + kBlockBytes / 16;
    if (!fitsABlock || !manyRows || !snug) {
        appendRows(bytes, ends);
        bytes.resize(0); // keeps the memory, unlike QByteArray::clear()
        ends.clear();
        return;
    }
    closeLastBlock();
    m_blocks.emplace_back();
    Block &block = m_blocks.back();
    block.firstRow = m_end;
    std::swap(block.bytes, bytes);
    std::swap(block.ends, ends);
    std::swap(bytes, m_spare.bytes);
    std::swap(ends, m_spare.ends);
    m_lastBlockAdopted = true;
    m_end += count;
    m_textBytes += block.bytes.size();
    dropOverBudget();
}

RowStore::Block &RowStore::blockWithRoom(qsizetype length)
{
    // A block taken over whole is full as it is: rows copied into its snug
    // memory would move it, whole, to larger memory.
    const bool full = !m_blocks.empty()
        && (m_lastBlockAdopted || qsizetype(m_blocks.back().ends.size()) == kBlockRows
            || (!m_blocks.back().ends.empty() && m_blocks.back().bytes.size() + length > kBlockBytes));
    if (m_blocks.empty() || full) {
        closeLastBlock();
        m_lastBlockAdopted = false;
        m_blocks.emplace_back();
        // Grown as rows come: memory given room ahead, or that of a block
        // that gave way, left the allocator more of its slack at the peak.
        m_blocks.back().firstRow = m_end;
    }
    return m_blocks.back();
}

char *RowStore::appendRow(qsizetype length)
{
    Block &block = blockWithRoom(length);
    const qsizetype start = block.bytes.size();
    block.bytes.resize(start + length);
    block.ends.push_back(std::uint32_t(block.bytes.size()));
    ++m_end;
    m_textBytes += length;
    return block.bytes.data() + start;
}

void RowStore::dropOverBudget()
{
    // The newest row always stays, even one larger than the whole budget.
    while (size() > 1 && (size() > m_capacity || m_textBytes > m_byteBudget))
        dropOldest();
}

void RowStore::closeLastBlock()
{
    // A block that is full is never written again: give back what it does not use.
    if (m_blocks.empty())
        return;
    m_blocks.back().bytes.squeeze();
    m_blocks.back().ends.shrink_to_fit();
}

void RowStore::dropOldest()
{
    const Span gone = span(m_first);
    m_textBytes -= gone.end - gone.begin;
    ++m_first;
    Block &front = m_blocks.front();
    if (m_first - front.firstRow < qint64(front.ends.size()))
        return;
    // Its memory is kept for the next rows adopted, if none is kept yet.
    if (m_spare.bytes.capacity() == 0 && m_spare.ends.capacity() == 0) {
        std::swap(m_spare, front);
        m_spare.bytes.resize(0);
        m_spare.ends.clear();
    }
    m_blocks.pop_front();
}

RowStore::Span RowStore::span(qint64 number) const
{
    // The last block whose first row is at or before number.
    const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), number,
                                        [](qint64 n, const Block &block) { return n < block.firstRow; });
    // The number must be in [m_first, m_end), which the callers ensure. The front block then
    // starts at or before it, so after is never begin().
    const Block &block = *(after - 1);
    const size_t index = size_t(number - block.firstRow);
    return Span{&block, index == 0 ? 0 : block.ends[index - 1], block.ends[index]};
}

QString RowStore::row(qint64 number, qsizetype maxLength) const
{
    if (number < m_first || number >= m_end)
        return QString();
    const Span s = span(number);
    qsizetype length = qsizetype(s.end - s.begin);
    if (maxLength >= 0)
        length = qMin(length, maxLength);
    return QString::fromLatin1(s.block->bytes.constData() + s.begin, length);
}

qsizetype RowStore::rowLength(qint64 number) const
{
    if (number < m_first || number >= m_end)
        return -1;
    const Span s = span(number);
    return qsizetype(s.end - s.begin);
}

qint64 RowStore::memoryUsed() const
{
    qint64 total =
        qint64(sizeof(*this)) + m_spare.bytes.capacity() + qint64(m_spare.ends.capacity() * sizeof(std::uint32_t));
    for (const Block &block : m_blocks)
        total += qint64(sizeof(Block)) + block.bytes.capacity() + qint64(block.ends.capacity() * sizeof(std::uint32_t));
    return total;
}
