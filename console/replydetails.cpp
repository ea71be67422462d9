/*
 * Turns the counters and times in ReplyDetails, and the counts of a new arrival, into finished
 * English text. Each unknown value gets its own wording first, and the parts are then put into one
 * template.
 */
#include "replydetails.h"

#include "readabletext.h"

namespace {

// Gives an empty string for an invalid moment, so describeReplies() tests isValid() before each
// call.
QString timeOf(const QDateTime &moment)
{
    return moment.toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

QString describeReplies(const ReplyDetails &details)
{
    const QString reply = details.lastReply.isValid()
        ? QStringLiteral("Last reply at %1 from %2.")
              .arg(timeOf(details.lastReply), displayAddress(details.lastReplyFrom))
        : QStringLiteral("No reply yet.");
    const QString request = details.lastRequest.isValid()
        ? QStringLiteral("Last request at %1.").arg(timeOf(details.lastRequest))
        : QStringLiteral("No request sent yet.");
    // Zero is a real count and is printed as "0"; only a negative value means unknown.
    const QString drops =
        details.systemDrops < 0 ? QStringLiteral("not known on this system") : QString::number(details.systemDrops);
    // Whole KiB, rounded down: 65536 gives "64 KiB", 1536 gives "1 KiB".
    const QString buffer = details.receiveBuffer > 0 ? QStringLiteral("%1 KiB").arg(details.receiveBuffer / 1024)
                                                     : QStringLiteral("none (the port is not open)");
    // Plain sentences: a screen reader reads them as they stand.
    return QStringLiteral("%1 %2\nIgnored from other senders: %3. Dropped by the system before peer A could read "
                          "them: %4. Receive buffer: %5.")
        .arg(reply, request, QString::number(details.ignored), drops, buffer);
}

QString describeArrival(qint64 replies, qint64 newRows)
{
    // Only exactly 1 takes the singular, so 0 gives "0 replies".
    const QString count = replies == 1 ? QStringLiteral("1 reply") : QStringLiteral("%1 replies").arg(replies);
    const QString rows = newRows == 1 ? QStringLiteral("1 new row") : QStringLiteral("%1 new rows").arg(newRows);
    return count + QStringLiteral(", ") + rows;
}
