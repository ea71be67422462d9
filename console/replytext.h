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

// Returns false, and leaves body and fields untouched, when text is not a
// reply. Otherwise body views text and fields view body, untrimmed.
bool split(QStringView text, QStringView tag, QStringView &body, QList<QStringView> &fields);

QStringView trimSpaces(QStringView field);

// The rows that a datagram text gives, in order; empty when it is no reply.
QStringList rows(QStringView text, QStringView tag);

} // namespace ReplyText
