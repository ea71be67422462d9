#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QLocale>
#include <QString>

// What the reply counter tells on request (its tooltip and accessible
// description): when the last reply came and from where, when the last
// request went, and why replies may be missing.
struct ReplyDetails
{
    QDateTime lastReply; // invalid until the first reply
    QHostAddress lastReplyFrom;
    QDateTime lastRequest;       // invalid until the first request
    qint64 ignored = 0;          // datagrams from other senders
    qint64 systemDrops = -1;     // dropped by the system; -1 where it does not tell
    int receiveBuffer = 0;       // bytes granted by the system; 0 when not bound
    bool normalPriority = false; // the receive thread got no raised priority
};

// For example "Last reply at 10:04:05 from 127.0.0.1. Last request at
// 10:04:04.", then a line of sentences on the ignored and dropped datagrams,
// the receive buffer and, where the system gave it none, the priority the
// replies are read at.
QString describeReplies(const ReplyDetails &details, const QLocale &locale = QLocale());

// What a screen reader says when replies come: "3 replies, 11 new rows".
QString describeArrival(qint64 replies, qint64 newRows, const QLocale &locale = QLocale());

// A count as the locale groups its digits: "1,234,567" in English, "1.234.567"
// in German.
QString groupedCount(qint64 count, const QLocale &locale = QLocale());

// An amount in words a user knows: "about 67 million" for 67,108,864, "about
// 2.5 million" for 2,500,000; below a million, grouped as it is.
QString roughAmount(qint64 amount, const QLocale &locale = QLocale());

// Why a copy took only the first rows of a selection, and what to do.
QString describeCopyCut(qint64 copied, qint64 selected, qint64 maxRows, qint64 maxCharacters,
                        const QLocale &locale = QLocale());
