#include "replytext.h"

namespace ReplyText {

bool split(QStringView text, QStringView tag, QStringView &body, QList<QStringView> &fields)
{
    if (!isReply(text, tag))
        return false;
    body = ReplyText::body(text);
    fields.clear();
    forEachField(body, [&](QStringView field) { fields.append(field); });
    return true;
}

QStringList rows(QStringView text, QStringView tag)
{
    QStringList result;
    if (!isReply(text, tag))
        return result;
    forEachField(body(text), [&](QStringView field) { result.append(trimSpaces(field).toString()); });
    return result;
}

} // namespace ReplyText
