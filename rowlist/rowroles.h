#pragma once

#include <Qt>
#include <QtGlobal>

// What a RowListView asks of its model beside Qt's own roles.
namespace RowRoles {

// The first characters of a row, as many as a line of a list can show
// (kLeadingLength): enough to paint it, at the same cost for any length of
// row. A model without it is asked for the whole row.
inline constexpr int LeadingText = Qt::UserRole + 1;
inline constexpr qsizetype kLeadingLength = 512;

} // namespace RowRoles
