#pragma once

#include <QtGlobal>

#include <vector>

// Selected rows of a list, held as sorted, disjoint, non-adjacent ranges, so
// that selecting ten million rows costs one range.
class RowSelection
{
public:
    struct Range
    {
        int first;
        int last; // inclusive
    };

    bool isEmpty() const { return m_ranges.empty(); }
    const std::vector<Range> &ranges() const { return m_ranges; }
    qint64 count() const;
    bool contains(int row) const;

    void clear() { m_ranges.clear(); }
    // Adds rows first..last (in either order).
    void select(int first, int last);
    void deselect(int first, int last);
    void toggle(int row);

    // Rows first..last were taken out of the list: the rows after them move up.
    void removeRows(int first, int last);

private:
    std::vector<Range> m_ranges;
};
