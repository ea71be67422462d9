/*
 * Parses a START:END threshold, tests values against it and words the reason for an alert. The
 * parser resolves defaults, open ends and a leading @ into flags and bounds, which the test and
 * the wording then read.
 */
#include "thresholdrange.h"

#include <QRegularExpression>

namespace {

// A plain decimal number: no exponent, no "inf" or "nan".
std::optional<double> plainNumber(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    return text.toDouble();
}

} // namespace

// Both bounds belong to the range: 10:20 stays quiet at 10 and at 20, while @10:20 alerts at both.
bool ThresholdRange::alerts(double value) const
{
    const bool inside = (lowUnbounded || value >= low) && (highUnbounded || value <= high);
    return alertInside ? inside : !inside;
}

// Call it only for a value that alerts: the last return assumes the value is above a bounded end,
// without checking.
QString ThresholdRange::why(double value) const
{
    if (alertInside) {
        return QStringLiteral("inside %1:%2")
            .arg(lowUnbounded ? QStringLiteral("~") : numberText(low), highUnbounded ? QString() : numberText(high));
    }
    if (!lowUnbounded && value < low)
        return QStringLiteral("below %1").arg(numberText(low));
    return QStringLiteral("above %1").arg(numberText(high));
}

std::optional<ThresholdRange> parseThresholdRange(const QString &text, QString &error)
{
    ThresholdRange range;
    range.text = text;
    QString rest = text;
    if (rest.startsWith(u'@')) {
        range.alertInside = true;
        rest.remove(0, 1);
    }
    const qsizetype colon = rest.indexOf(u':');
    // "10" becomes 0 to 10, ":10" the same, and "10:" has no upper bound.
    const QString start = colon < 0 ? QStringLiteral("0") : rest.left(colon);
    const QString end = colon < 0 ? rest : rest.mid(colon + 1);
    const auto bad = [&](const QString &why) {
        error = QStringLiteral("%1 is not a range: %2").arg(text.isEmpty() ? QStringLiteral("\"\"") : text, why);
        return std::nullopt;
    };
    if (start == u"~") {
        range.lowUnbounded = true;
    } else if (const auto low = plainNumber(start.isEmpty() ? QStringLiteral("0") : start)) {
        range.low = *low;
    } else {
        return bad(QStringLiteral("write START:END with plain numbers, ~ for no start, or END alone for 0:END"));
    }
    // Without the colon test, empty text would pass as a range from 0 up.
    if (end.isEmpty() && colon >= 0) {
        range.highUnbounded = true;
    } else if (const auto high = plainNumber(end)) {
        range.high = *high;
    } else {
        return bad(QStringLiteral("write START:END with plain numbers, ~ for no start, or END alone for 0:END"));
    }
    // A lone "-5" means 0:-5 and is refused here; equal bounds pass.
    if (!range.lowUnbounded && !range.highUnbounded && range.low > range.high)
        return bad(QStringLiteral("its start is above its end"));
    return range;
}

QString numberText(double value)
{
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3.
    return QString::number(value, 'g', 15);
}
