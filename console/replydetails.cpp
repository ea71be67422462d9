/*
 * Turns counts, times and addresses into English sentences for the user, and keeps no state
 * between calls. Numbers are formatted with the caller's locale, while the wording and the clock
 * format stay fixed. describeReplies() puts a phrase in place of each value that is not known, so
 * its sentences keep their order whatever is missing.
 */
#include "replydetails.h"

#include "readabletext.h"

namespace {

QString timeOf(const QDateTime &moment)
{
    return moment.toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

QString describeReplies(const ReplyDetails &details, const QLocale &locale)
{
    // The sender is read only together with a valid time, so an unset address is never shown.
    const QString reply = details.lastReply.isValid()
        ? QStringLiteral("Last reply at %1 from %2.")
              .arg(timeOf(details.lastReply), displayAddress(details.lastReplyFrom))
        : QStringLiteral("No reply yet.");
    const QString request = details.lastRequest.isValid()
        ? QStringLiteral("Last request at %1.").arg(timeOf(details.lastRequest))
        : QStringLiteral("No request sent yet.");
    // Zero is a real count and is shown as such; only a negative value means unknown.
    const QString drops = details.systemDrops < 0 ? QStringLiteral("not known on this system")
                                                  : groupedCount(details.systemDrops, locale);
    // The division drops the remainder: 3000 bytes are shown as 2 KiB.
    const QString buffer = details.receiveBuffer > 0
        ? QStringLiteral("%1 KiB").arg(groupedCount(details.receiveBuffer / 1024, locale))
        : QStringLiteral("none (the port is not open)");
    // Plain sentences: a screen reader reads them as they stand.
    const QString priority = details.normalPriority
        ? QStringLiteral(" Replies are read at normal priority: on a busy machine more may be dropped. This system "
                         "grants a higher one only to a user allowed it (RLIMIT_NICE).")
        : QString();
    // One arg() call fills all the places in a single pass, so a percent sign in an inserted text
    // is not taken for a place. The priority text brings its own leading space, so an empty one
    // leaves no trailing blank.
    return QStringLiteral("%1 %2\nIgnored from other senders: %3. Dropped by the system before peer A could read "
                          "them: %4. Receive buffer: %5.%6")
        .arg(reply, request, groupedCount(details.ignored, locale), drops, buffer, priority);
}

QString describeArrival(qint64 replies, qint64 newRows, const QLocale &locale)
{
    const QString count =
        replies == 1 ? QStringLiteral("1 reply") : QStringLiteral("%1 replies").arg(groupedCount(replies, locale));
    const QString rows =
        newRows == 1 ? QStringLiteral("1 new row") : QStringLiteral("%1 new rows").arg(groupedCount(newRows, locale));
    return count + QStringLiteral(", ") + rows;
}

QString groupedCount(qint64 count, const QLocale &locale)
{
    // The C locale leaves its digits ungrouped; a user's own locale groups them.
    return locale.toString(count);
}

QString roughAmount(qint64 amount, const QLocale &locale)
{
    constexpr qint64 kMillion = 1'000'000;
    if (amount < kMillion)
        return groupedCount(amount, locale);
    // Two significant digits at most: 67 million, 2.5 million.
    const double millions = double(amount) / double(kMillion);
    // The decimal is kept only when it would not be zero: 2,500,000 gives 25 tenths and "2.5",
    // 2,040,000 gives 20 tenths and "2". 9,960,000 rounds to 100 tenths and so reads "10", not
    // "10.0".
    const int decimals = millions < 10 && qRound(millions * 10) % 10 != 0 ? 1 : 0;
    return QStringLiteral("about %1 million").arg(locale.toString(millions, 'f', decimals));
}

QString describeCopyCut(qint64 copied, qint64 selected, qint64 maxRows, qint64 maxCharacters, const QLocale &locale)
{
    return QStringLiteral("Copied the first %1 of the %2 selected rows: a copy takes at most %3 rows or %4 "
                          "characters at once. Select fewer rows to copy the rest.")
        .arg(groupedCount(copied, locale), groupedCount(selected, locale), groupedCount(maxRows, locale),
             roughAmount(maxCharacters, locale));
}
