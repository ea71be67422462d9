/*
 * Turns a text with one station per line into a list, keeping entries whose address does not
 * parse, with the reason attached.
 */
#include "stationlist.h"

#include "stationaddress.h"

#include <QRegularExpression>

QList<ListedStation> parseStationList(const QString &text)
{
    QList<ListedStation> stations;
    static const QRegularExpression space(QStringLiteral("\\s"));
    const QStringList lines = text.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        // Without a # indexOf gives -1, and left(-1) keeps the whole line.
        const QString line = lines[n].left(lines[n].indexOf(u'#')).trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype gap = line.indexOf(space);
        ListedStation listed;
        listed.station = gap < 0 ? line : line.left(gap);
        const QString shown = gap < 0 ? QString() : line.mid(gap + 1).trimmed();
        listed.label = shown.isEmpty() ? listed.station : shown;
        const StationAddress address = parseStationAddress(listed.station);
        // n counts blank and comment lines too, so n + 1 is the line's place in the text.
        if (!address.isValid())
            listed.problem = QStringLiteral("line %1: %2").arg(n + 1).arg(address.error);
        stations.append(listed);
    }
    return stations;
}
