/*
 * Turns a comma-separated option into a flat list of addresses, expanding IPv4 ranges one by one.
 * It stops at the first bad item, leaving in the list what was parsed before it, so the list
 * counts only when the result is true.
 */
#include "addresslist.h"

bool parseAddressList(const QString &text, qsizetype maxCount, QList<QHostAddress> &addresses, QString &error)
{
    addresses.clear();
    for (const QString &item : text.split(u',', Qt::SkipEmptyParts)) {
        // Without a dash this is -1, and left(-1) gives the whole item, so first and last are the
        // same address.
        const qsizetype dash = item.indexOf(u'-');
        const QHostAddress first(item.left(dash).trimmed());
        const QHostAddress last(dash < 0 ? item.trimmed() : item.mid(dash + 1).trimmed());
        if (first.isNull() || last.isNull()) {
            error = QStringLiteral("\"%1\" is not an IP address or a FIRST-LAST range of them").arg(item);
            return false;
        }
        if (dash < 0) {
            addresses.append(first);
        } else {
            bool v4 = false, lastV4 = false;
            const quint32 from = first.toIPv4Address(&v4);
            const quint32 to = last.toIPv4Address(&lastV4);
            if (!v4 || !lastV4 || to < from) {
                error = QStringLiteral("\"%1\" is not a range of IPv4 addresses, the lower first").arg(item);
                return false;
            }
            // A range holds to - from + 1 addresses, hence >=. Testing before the loop keeps a
            // huge range from being expanded at all.
            if (qint64(to - from) >= maxCount - addresses.size()) {
                error = QStringLiteral("more than %1 addresses").arg(maxCount);
                return false;
            }
            // For the two highest addresses to + 1 wraps to 0, and so does a after the last one,
            // which ends the loop.
            for (quint32 a = from; a != to + 1 && a >= from; ++a)
                addresses.append(QHostAddress(a));
        }
        if (addresses.size() > maxCount) {
            error = QStringLiteral("more than %1 addresses").arg(maxCount);
            return false;
        }
    }
    // Reached for empty text or commas alone, as empty parts are skipped.
    if (addresses.isEmpty()) {
        error = QStringLiteral("no address given");
        return false;
    }
    return true;
}
