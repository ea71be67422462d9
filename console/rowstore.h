#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <vector>

// Append-only storage of text rows whose characters are all in 0..255, kept
// as one byte per character in large blocks plus one end offset per row, so a
// row of six characters costs about ten bytes. Rows are turned into QString
// only when asked for.
//
// Rows are numbered from 0 in the order they were added, for the life of the
// store. Past the capacity the oldest rows give way, one for each new row, so
// memory stays flat; firstRow() then moves on.
class RowStore
{
public:
    static constexpr qint64 kDefaultCapacity = 10'000'000;

    explicit RowStore(qint64 capacity = kDefaultCapacity);

    void append(QStringView row);

    qint64 firstRow() const { return m_first; }
    qint64 endRow() const { return m_end; }
    qint64 size() const { return m_end - m_first; }
    qint64 capacity() const { return m_capacity; }

    // Row by its number; a null string for a number outside [firstRow, endRow).
    QString row(qint64 number) const;

    // Bytes held by the store, for the benchmark.
    qint64 memoryUsed() const;

private:
    static constexpr qsizetype kRowsPerBlock = 16384;

    struct Block
    {
        QByteArray bytes;
        std::vector<std::uint32_t> ends; // end offset of each row in bytes
    };

    void dropOldest();

    std::deque<Block> m_blocks;
    qint64 m_capacity;
    qint64 m_first = 0;     // number of the oldest row still held
    qint64 m_end = 0;       // number the next row gets
    qint64 m_blockBase = 0; // number of the first row of m_blocks.front()
};
