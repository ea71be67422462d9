/*
 * Turns a stations file, or standard input, into a list of stations. The input is read whole
 * within a size bound, decoded as UTF-8 and split into lines; a line with a malformed station
 * still becomes an entry.
 */
#include "stationlist.h"

#include "stationaddress.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdio>

QList<ListedStation> parseStationList(const QString &text)
{
    QList<ListedStation> stations;
    static const QRegularExpression space(QStringLiteral("\\s"));
    const QStringList lines = text.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        // Without a '#', indexOf() gives -1 and left(-1) keeps the whole line. trimmed() also
        // removes the '\r' of a CRLF line.
        const QString line = lines[n].left(lines[n].indexOf(u'#')).trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype gap = line.indexOf(space);
        ListedStation listed;
        listed.station = gap < 0 ? line : line.left(gap);
        const QString shown = gap < 0 ? QString() : line.mid(gap + 1).trimmed();
        listed.label = shown.isEmpty() ? listed.station : shown;
        const StationAddress address = parseStationAddress(listed.station);
        // n counts blank and comment lines too, so the number matches the file.
        if (!address.isValid())
            listed.problem = QStringLiteral("line %1: %2").arg(n + 1).arg(address.error);
        stations.append(listed);
    }
    return stations;
}

QList<ListedStation> readStationsFile(const QString &path, QString &error)
{
    QFile file;
    const bool opened = path == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                     : (file.setFileName(path), file.open(QIODevice::ReadOnly | QIODevice::Text));
    if (!opened) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    // Asks for one byte past the limit: getting it proves the input too large, even for a pipe,
    // which has no size to ask for.
    const QByteArray text = file.read(kMaxStationsFileBytes + 1);
    if (text.size() > kMaxStationsFileBytes) {
        error = QStringLiteral("%1 is larger than 64 MiB").arg(path);
        return {};
    }
    QList<ListedStation> stations = parseStationList(QString::fromUtf8(text));
    if (stations.isEmpty())
        error = QStringLiteral("%1 lists no station").arg(path);
    return stations;
}
