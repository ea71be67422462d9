/*
 * Cuts a reply into views with split(), then rows() trims and copies them. The header's inline
 * functions hold the same tag, prefix and comma rules, so a change to one belongs in both.
 */
#include "replytext.h"

namespace ReplyText {

bool split(QStringView text, QStringView tag, QStringView &body, QList<QStringView> &fields)
{
    if (!text.contains(tag, Qt::CaseSensitive))
        return false;
    body = text.size() > 3 ? text.mid(3) : QStringView();
    fields.clear();
    if (body.isEmpty())
        return true;
    // Each comma ends one field and the remainder is the last: "a,,b" gives "a", "" and "b", and a
    // trailing comma adds an empty field.
    qsizetype start = 0;
    while (true) {
        const qsizetype comma = body.indexOf(u',', start);
        if (comma < 0) {
            fields.append(body.mid(start));
            return true;
        }
        fields.append(body.mid(start, comma - start));
        start = comma + 1;
    }
}

QStringView trimSpaces(QStringView field)
{
    qsizetype begin = 0;
    qsizetype end = field.size();
    while (begin < end && field[begin] == u' ')
        ++begin;
    while (end > begin && field[end - 1] == u' ')
        --end;
    return field.mid(begin, end - begin);
}

QStringList rows(QStringView text, QStringView tag)
{
    QStringView body;
    QList<QStringView> fields;
    QStringList result;
    if (!split(text, tag, body, fields))
        return result;
    result.reserve(fields.size());
    // toString() copies the characters, so the rows outlive the datagram text.
    for (const QStringView field : fields)
        result.append(trimSpaces(field).toString());
    return result;
}

} // namespace ReplyText
