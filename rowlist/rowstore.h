#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <vector>

// Append-only storage of text rows whose characters are all in 0..255, kept
// as one byte per character in blocks of at most kBlockRows rows and about
// kBlockBytes bytes, plus one end offset per row, so a row of six characters
// costs about ten bytes. Rows are turned into QString only when asked for.
//
// Rows are numbered from 0 in the order they were added, for the life of the
// store. The store holds at most `capacity` rows and `byteBudget` bytes of
// row text: past either, the oldest rows give way to new ones, so memory
// stays flat whatever the length of the rows; firstRow() then moves on.
class RowStore
{
public:
    static constexpr qint64 kDefaultCapacity = 10'000'000;
    static constexpr qint64 kDefaultByteBudget = qint64(512) * 1024 * 1024;

    explicit RowStore(qint64 capacity = kDefaultCapacity, qint64 byteBudget = kDefaultByteBudget);

    void append(QStringView row);
    void append(QLatin1String row);
    // Appends rows laid out as the store keeps them: their characters one
    // byte each in bytes, and the end offset of each row in ends. They are
    // copied a block at a time, not a row at a time.
    void appendRows(QByteArrayView bytes, const std::vector<std::uint32_t> &ends);
    // The same, taking the rows' memory over whole where that saves copying
    // them: rows enough to fill a good part of a block, in memory not much
    // larger than they are, become a block as they are. bytes and ends come back
    // empty, holding memory to fill again: the caller's own when the rows
    // were copied, else that of rows that gave way.
    void adoptRows(QByteArray &bytes, std::vector<std::uint32_t> &ends);

    qint64 firstRow() const { return m_first; }
    qint64 endRow() const { return m_end; }
    qint64 size() const { return m_end - m_first; }
    qint64 capacity() const { return m_capacity; }
    qint64 byteBudget() const { return m_byteBudget; }
    // Bytes of row text of the rows held.
    qint64 textBytes() const { return m_textBytes; }

    // Row by its number; a null string for a number outside [firstRow, endRow).
    // With maxLength >= 0, only its first maxLength characters.
    QString row(qint64 number, qsizetype maxLength = -1) const;
    // Length of a row in characters; -1 outside [firstRow, endRow).
    qsizetype rowLength(qint64 number) const;

    // Bytes held by the store, for the benchmark.
    qint64 memoryUsed() const;

private:
    static constexpr qsizetype kBlockRows = 16384;
    static constexpr qsizetype kBlockBytes = qsizetype(1024) * 1024;

    struct Block
    {
        qint64 firstRow = 0;             // number of its first row
        QByteArray bytes;                // the rows' characters, one byte each
        std::vector<std::uint32_t> ends; // end offset of each row in bytes
    };
    struct Span
    {
        const Block *block = nullptr;
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
    };

    // Adds a row of length bytes and returns where to write them.
    char *appendRow(qsizetype length);
    // The last block, a new one if the last has no room for a row of length bytes.
    Block &blockWithRoom(qsizetype length);
    void dropOverBudget();
    Span span(qint64 number) const;
    void closeLastBlock();
    void dropOldest();

    std::deque<Block> m_blocks;
    Block m_spare;                   // the memory of a block that gave way, emptied, for adoptRows()
    bool m_lastBlockAdopted = false; // the last block was taken over whole
    qint64 m_capacity;
    qint64 m_byteBudget;
    qint64 m_textBytes = 0; // bytes of the rows in [m_first, m_end)
    qint64 m_first = 0;     // number of the oldest row still held
    qint64 m_end = 0;       // number the next row gets
};
