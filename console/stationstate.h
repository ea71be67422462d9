#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// What the window keeps between its handlers.
struct StationState
{
    QString stationIP;            // the station address, as last loaded
    QString rxText;               // the datagram being handled
    qint64 rxCount = 0;           // replies accepted since start
    QString sohTag;               // the tag that marks a reply
    QStringView sohBody;          // last accepted reply less its first three characters
    QList<QStringView> sohFields; // sohBody cut at every ',', untrimmed

    // Owns the characters that sohBody and sohFields view (shared with the
    // rxText of that reply, so keeping it costs no copy).
    QString lastReply;
};
