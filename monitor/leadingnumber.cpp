#include "leadingnumber.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

std::optional<LeadingNumber> leadingNumber(const QString &field)
{
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?(\\d+(\\.\\d*)?|\\.\\d+))"));
    const QRegularExpressionMatch match = number.match(field);
    if (!match.hasMatch())
        return std::nullopt;
    // The start of a date or a time ("2026-12-16T...", "12:30", "16/12") is
    // no number of its own.
    const qsizetype end = match.capturedEnd(1);
    if (end + 1 < field.size() && QStringView(u"-:/").contains(field.at(end)) && field.at(end + 1).isDigit())
        return std::nullopt;
    LeadingNumber found;
    found.text = match.captured(1);
    found.value = found.text.toDouble();
    // Digits past what a double holds are refused alike everywhere (JSON,
    // the exporter, performance data), not read as infinity.
    if (!std::isfinite(found.value))
        return std::nullopt;
    // The guidelines' own units, and those Icinga and the metric back ends
    // know besides: volts, amperes, degrees Celsius ("12.7V", "23.5 °C").
    static const QStringList kUnits = {QStringLiteral("s"),  QStringLiteral("ms"), QStringLiteral("us"),
                                       QStringLiteral("%"),  QStringLiteral("B"),  QStringLiteral("KB"),
                                       QStringLiteral("MB"), QStringLiteral("TB"), QStringLiteral("c"),
                                       QStringLiteral("V"),  QStringLiteral("A"),  QStringLiteral("C")};
    QString after = field.mid(match.capturedEnd(0)).trimmed();
    if (after == u"°C" || after == u"degC")
        after = QStringLiteral("C");
    if (kUnits.contains(after))
        found.unit = after;
    return found;
}
