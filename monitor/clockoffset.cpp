/*
 * Reads the station's time from a reply field, refuses one that is malformed or has no zone, and
 * subtracts the estimated moment of the reply.
 */
#include "clockoffset.h"

ClockOffset clockOffset(const QString &field, const QDateTime &requestSent, const QDateTime &replyCame)
{
    const QString text = field.trimmed();
    const QDateTime stationTime = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!stationTime.isValid())
        return {std::nullopt, QStringLiteral("the time field \"%1\" is no ISO 8601 time").arg(text.left(40))};
    // A time without its zone could be any zone's.
    if (!(text.endsWith(u'Z') || text.endsWith(u'z') || text.contains(QStringLiteral("+"))
          || text.lastIndexOf(u'-') > text.indexOf(u'T')))
        return {std::nullopt, QStringLiteral("the time field \"%1\" gives no time zone").arg(text.left(40))};
    // Sent at 10:00:00.000 and answered at .200, the reply counts as made at .100; a station time
    // of .250 then gives 0.15 s. A positive result means that the station's clock is ahead.
    const qint64 made = requestSent.toMSecsSinceEpoch() + requestSent.msecsTo(replyCame) / 2;
    return {double(stationTime.toMSecsSinceEpoch() - made) / 1000.0, QString()};
}
