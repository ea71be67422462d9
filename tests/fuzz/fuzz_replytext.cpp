// Fuzzes the reply text work: tag test, drop, split and trim.

#include "replyrows.h"
#include "replytext.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool allSpaces(QStringView text)
{
    for (const QChar c : text) {
        if (c != u' ')
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A datagram reads as text one character per byte.
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool isReply = ReplyText::isReply(QStringView(text), u"SOH");
    const QStringView body = ReplyText::body(QStringView(text));
    QList<QStringView> fields;
    ReplyText::forEachField(body, [&](QStringView field) { fields.append(field); });
    const QStringList rows = ReplyText::rows(text, u"SOH");

    // Without the tag, nothing.
    check(isReply == text.contains(u"SOH"));
    // The receive thread's cut on the bytes gives the same rows.
    ReplyRows cut;
    cut.addDatagram(QByteArrayView(data, qsizetype(size)), AddressKey{});
    check(cut.replyCount() == (isReply ? 1 : 0) && cut.rowCount() == rows.size());
    for (qsizetype i = 0; i < cut.rowCount(); ++i)
        check(cut.row(i) == rows[i]);
    if (!isReply) {
        check(rows.isEmpty());
        check(!ReplyText::forEachReplyRow(QByteArrayView(data, qsizetype(size)), [](QLatin1String) { check(false); }));
        return 0;
    }

    // The body is the text less its first three characters.
    check(body == QStringView(text).mid(3));

    // Joining the untrimmed fields with "," gives the body back; an empty body has no field.
    if (body.isEmpty()) {
        check(fields.isEmpty());
    } else {
        check(fields.size() == body.count(u',') + 1);
        QString joined;
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (i > 0)
                joined += u',';
            joined += fields[i];
            check(!fields[i].contains(u','));
        }
        check(joined == body);
    }

    // The rows are exactly the fields with code-32 spaces stripped at the ends.
    check(rows.size() == fields.size());
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QString &row = rows[i];
        check(!row.startsWith(u' ') && !row.endsWith(u' '));
        const qsizetype at = fields[i].indexOf(row);
        check(at >= 0);
        check(allSpaces(fields[i].left(at)));
        check(allSpaces(fields[i].mid(at + row.size())));
    }

    // The window and the query read the datagram's bytes as Latin-1 without
    // converting them: the same rule must give the same rows.
    qsizetype index = 0;
    check(ReplyText::forEachReplyRow(QByteArrayView(data, qsizetype(size)), [&](QLatin1String row) {
        check(index < rows.size() && row == rows[index]);
        ++index;
    }));
    check(index == rows.size());
    return 0;
}
