#pragma once

#include <QList>
#include <QString>

// The stations of a fleet query, as a stations file lists them: one a line,
// the station (an address or a name) and, after a space, a name to show for
// it; '#' starts a comment. A line whose station cannot be asked keeps its
// place with the reason, so that the others go on.
struct ListedStation
{
    QString station; // as given
    QString label;   // what the output calls it: the name shown, else the station
    QString problem; // why it cannot be asked, with its line number; empty when it can
};

QList<ListedStation> parseStationList(const QString &text);

// Stations files are read up to this size; a larger one is refused.
inline constexpr qint64 kMaxStationsFileBytes = qint64(64) * 1024 * 1024;

// The stations that the file at path lists ("-" for standard input, where
// allowed), or none with why in error: it cannot be read, it is larger than
// kMaxStationsFileBytes, or it lists no station.
QList<ListedStation> readStationsFile(const QString &path, QString &error);
