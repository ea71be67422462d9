#pragma once

#include "linkconstants.h"

#include <QByteArrayView>
#include <QLatin1String>
#include <QList>
#include <QStringList>
#include <QStringView>

#include <utility>

// The text work on one arrived datagram, with no socket or widget.
//
// A datagram is a reply when its text contains the tag anywhere (exact case).
// Its first three characters are dropped, whatever they are; the rest (the
// body) is cut at every ','. An empty body has no field. A row is a field
// with the space characters (code 32) at both ends removed; tabs, CR, LF and
// everything else stay.
//
// The work is the same on QStringView and on QLatin1String, so a datagram,
// whose bytes are its characters, is read without converting it first.
namespace ReplyText {

template <typename Text, typename Tag>
bool isReply(Text text, Tag tag)
{
    return text.contains(tag, Qt::CaseSensitive);
}

template <typename Text>
Text body(Text text)
{
    return text.size() > 3 ? text.mid(3) : Text();
}

// Calls f with each untrimmed field of body, in order.
template <typename Text, typename F>
void forEachField(Text body, F &&f)
{
    if (body.isEmpty())
        return;
    qsizetype start = 0;
    while (true) {
        const qsizetype comma = body.indexOf(QLatin1Char(','), start);
        if (comma < 0) {
            f(body.mid(start));
            return;
        }
        f(body.mid(start, comma - start));
        start = comma + 1;
    }
}

template <typename Text>
Text trimSpaces(Text field)
{
    qsizetype begin = 0;
    qsizetype end = field.size();
    while (begin < end && field[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && field[end - 1] == QLatin1Char(' '))
        --end;
    return field.mid(begin, end - begin);
}

// The reply rule, whole: when text holds the tag, calls f with each of its
// rows in order and returns true; otherwise calls nothing and returns false.
template <typename Text, typename Tag, typename F>
bool forEachRow(Text text, Tag tag, F &&f)
{
    if (!isReply(text, tag))
        return false;
    forEachField(body(text), [&f](Text field) { f(trimSpaces(field)); });
    return true;
}

// The rule as the station speaks it: a datagram's bytes, one character per
// byte (so every byte 0..255 survives), with the SOH tag.
template <typename F>
bool forEachReplyRow(QByteArrayView datagram, F &&f)
{
    return forEachRow(QLatin1String(datagram.data(), datagram.size()), QLatin1String(kSohTag), std::forward<F>(f));
}

// The rows that a datagram text gives, in order; empty when it is no reply.
QStringList rows(QStringView text, QStringView tag);

} // namespace ReplyText
