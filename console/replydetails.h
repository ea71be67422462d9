#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QString>

// What the reply counter tells on request (its tooltip and accessible
// description): when the last reply came and from where, when the last
// request went, and why replies may be missing.
struct ReplyDetails
{
    QDateTime lastReply; // invalid until the first reply
    QHostAddress lastReplyFrom;
    QDateTime lastRequest;   // invalid until the first request
    qint64 ignored = 0;      // datagrams from other senders
    qint64 systemDrops = -1; // dropped by the system; -1 where it does not tell
    int receiveBuffer = 0;   // bytes granted by the system; 0 when not bound
};

// For example "Last reply at 10:04:05 from 127.0.0.1. Last request at
// 10:04:04.", then a line of sentences on the ignored and dropped datagrams
// and the receive buffer.
QString describeReplies(const ReplyDetails &details);

// What a screen reader says when replies come: "3 replies, 11 new rows".
QString describeArrival(qint64 replies, qint64 newRows);
