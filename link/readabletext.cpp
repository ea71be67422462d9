/*
 * Turns addresses and outside text into something a message can show without hidden characters
 * changing how it reads.
 */
#include "readabletext.h"

QString displayAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

QString quoted(const QString &text, int maxLength)
{
    QString shown;
    for (const QChar c : text) {
        // The limit is tested before each character, so an escape goes in whole: with maxLength 4,
        // "abc" and a tab show nine characters, and the next one is replaced by the ellipsis.
        if (shown.size() >= maxLength) { // escapes count as they show
            shown += u'\u2026';
            break;
        }
        const QChar::Category category = c.category();
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph
            || category == QChar::Other_NotAssigned || category == QChar::Other_Surrogate
            || category == QChar::Other_PrivateUse || (c.isSpace() && c != u' ');
        if (hidden)
            shown += QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
        else
            shown += c;
    }
    return u'"' + shown + u'"';
}
