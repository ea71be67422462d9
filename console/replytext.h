#pragma once

#include <QList>
#include <QStringList>
#include <QStringView>

// The text work on one arrived datagram, with no socket or widget.
//
// A datagram is a reply when its text contains the tag anywhere (exact case).
// Its first three characters are dropped, whatever they are; the rest (the
// body) is cut at every ','. An empty body has no field. A row is a field
// with the space characters (code 32) at both ends removed; tabs, CR, LF and
// everything else stay.
namespace ReplyText {

inline bool isReply(QStringView text, QStringView tag)
{
    return text.contains(tag, Qt::CaseSensitive);
}

inline QStringView body(QStringView text)
{
    return text.size() > 3 ? text.mid(3) : QStringView();
}

// Calls f with each untrimmed field of body, in order.
template <typename F>
void forEachField(QStringView body, F &&f)
{
    if (body.isEmpty())
        return;
    qsizetype start = 0;
    while (true) {
        const qsizetype comma = body.indexOf(u',', start);
        if (comma < 0) {
            f(body.mid(start));
            return;
        }
        f(body.mid(start, comma - start));
        start = comma + 1;
    }
}

QStringView trimSpaces(QStringView field);

// Returns false, and leaves body and fields untouched, when text is not a
// reply. Otherwise body views text and fields view body, untrimmed.
bool split(QStringView text, QStringView tag, QStringView &body, QList<QStringView> &fields);

// The rows that a datagram text gives, in order; empty when it is no reply.
QStringList rows(QStringView text, QStringView tag);

} // namespace ReplyText
