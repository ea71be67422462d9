#pragma once

#include <QString>

#include <optional>

// The number that a field starts with ("12.77V" is 12.77), and its text.
// None where the field does not start with one, where what it starts with is
// a date or a time ("2026-12-16T10:00:00Z", "12:30"), or where the number is
// too large for a double.
struct LeadingNumber
{
    double value = 0;
    QString text;
    QString unit; // what follows, where the plugin guidelines allow it as a unit; else empty
};
std::optional<LeadingNumber> leadingNumber(const QString &field);
