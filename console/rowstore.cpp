/*
 * Keeps rows in a queue of blocks: append() fills the last, dropOldest() retires rows from the
 * front, and row() finds a row by its distance from m_blockBase. That works because every block
 * but the last is full.
 */
#include "rowstore.h"

RowStore::RowStore(qint64 capacity)
    : m_capacity(capacity < 1 ? 1 : capacity)
{
}

void RowStore::append(QStringView row)
{
    if (m_blocks.empty() || qsizetype(m_blocks.back().ends.size()) == kRowsPerBlock) {
        m_blocks.emplace_back();
        m_blocks.back().ends.reserve(size_t(kRowsPerBlock));
        if (m_blocks.size() == 1)
            m_blockBase = m_end;
    }
    Block &block = m_blocks.back();
    const qsizetype start = block.bytes.size();
    block.bytes.resize(start + row.size());
    char *out = block.bytes.data() + start;
    for (const QChar c : row)
        *out++ = char(c.unicode()); // callers hand over Latin-1 text
    block.ends.push_back(std::uint32_t(block.bytes.size()));
    ++m_end;
    // One row came, so dropping one is enough; with a capacity of at least 1 the new row stays.
    if (m_end - m_first > m_capacity)
        dropOldest();
}

void RowStore::dropOldest()
{
    ++m_first;
    // Memory is released only by whole blocks, once all 16384 rows of the front block have been
    // dropped.
    if (m_first - m_blockBase == kRowsPerBlock) {
        m_blocks.pop_front();
        m_blockBase = m_first;
    }
}

QString RowStore::row(qint64 number) const
{
    if (number < m_first || number >= m_end)
        return QString();
    // With m_blockBase 16384, row 40000 has offset 23616: block 1, index 7232.
    const qint64 offset = number - m_blockBase;
    const Block &block = m_blocks[size_t(offset / kRowsPerBlock)];
    const size_t index = size_t(offset % kRowsPerBlock);
    const std::uint32_t begin = index == 0 ? 0 : block.ends[index - 1];
    return QString::fromLatin1(block.bytes.constData() + begin, qsizetype(block.ends[index] - begin));
}

qint64 RowStore::memoryUsed() const
{
    qint64 total = qint64(sizeof(*this));
    for (const Block &block : m_blocks)
        total += qint64(sizeof(Block)) + block.bytes.capacity() + qint64(block.ends.capacity() * sizeof(std::uint32_t));
    return total;
}
