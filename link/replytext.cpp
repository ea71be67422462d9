/*
 * Gathers the rows that forEachRow() finds into strings of their own.
 */
#include "replytext.h"

namespace ReplyText {

QStringList rows(QStringView text, QStringView tag)
{
    QStringList result;
    forEachRow(text, tag, [&](QStringView row) { result.append(row.toString()); });
    return result;
}

} // namespace ReplyText
