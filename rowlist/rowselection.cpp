/*
 * Edits a row selection by rebuilding its list of ranges: a change walks the old ranges once, in
 * order, and writes the new ones to a fresh vector that then replaces them. Lookup is a binary
 * search, so it relies on every edit leaving the ranges sorted and disjoint. Toggling and removing
 * rows are built on selecting and deselecting.
 */
#include "rowselection.h"

#include <algorithm>
#include <utility>

qint64 RowSelection::count() const
{
    // Summed in 64 bits because a range from 0 to the largest int already holds one row more than
    // an int can count.
    qint64 total = 0;
    for (const Range &range : m_ranges)
        total += qint64(range.last) - range.first + 1;
    return total;
}

bool RowSelection::contains(int row) const
{
    // The first range that ends at or after row.
    const auto at = std::lower_bound(m_ranges.begin(), m_ranges.end(), row,
                                     [](const Range &range, int r) { return range.last < r; });
    return at != m_ranges.end() && at->first <= row;
}

void RowSelection::select(int first, int last)
{
    if (first > last)
        std::swap(first, last);
    // Merge with every range that overlaps or touches first..last.
    std::vector<Range> merged;
    merged.reserve(m_ranges.size() + 1);
    bool placed = false;
    for (const Range &range : m_ranges) {
        // A range that only touches the new one is merged too: with 3..5 held and 6..8 added, 5 +
        // 1 < 6 is false, so the result is 3..8. The sum is 64-bit so that a range ending at the
        // largest int does not overflow.
        if (qint64(range.last) + 1 < first) {
            merged.push_back(range);
        } else if (qint64(last) + 1 < range.first) {
            if (!placed) {
                merged.push_back(Range{first, last});
                placed = true;
            }
            merged.push_back(range);
        } else {
            first = std::min(first, range.first);
            last = std::max(last, range.last);
        }
    }
    if (!placed)
        merged.push_back(Range{first, last});
    m_ranges = std::move(merged);
}

void RowSelection::deselect(int first, int last)
{
    if (first > last)
        std::swap(first, last);
    std::vector<Range> kept;
    kept.reserve(m_ranges.size() + 1);
    for (const Range &range : m_ranges) {
        if (range.last < first || range.first > last) {
            kept.push_back(range);
            continue;
        }
        // A range can leave two pieces: 1..9 without 4..6 keeps 1..3 here and 7..9 below.
        if (range.first < first)
            kept.push_back(Range{range.first, first - 1});
        if (range.last > last)
            kept.push_back(Range{last + 1, range.last});
    }
    m_ranges = std::move(kept);
}

void RowSelection::toggle(int row)
{
    if (contains(row))
        deselect(row, row);
    else
        select(row, row);
}

void RowSelection::removeRows(int first, int last)
{
    // Needs first <= last, as the bounds are not swapped here. Once deselect has run, no range
    // straddles the gap, so a range shifts whole or not at all.
    const int removed = last - first + 1;
    deselect(first, last);
    for (Range &range : m_ranges) {
        if (range.first > last) {
            range.first -= removed;
            range.last -= removed;
        }
    }
    // Ranges on both sides of the gap may now touch.
    std::vector<Range> joined;
    for (const Range &range : m_ranges) {
        // After rows 4..6 go, 1..3 and 7..9 have become 1..3 and 4..6, which join to 1..6.
        if (!joined.empty() && joined.back().last + 1 >= range.first)
            joined.back().last = std::max(joined.back().last, range.last);
        else
            joined.push_back(range);
    }
    m_ranges = std::move(joined);
}
