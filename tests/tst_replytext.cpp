#include "replycases.h"
#include "replyrows.h"
#include "replytext.h"

#include <QTest>

class TestReplyText : public QObject
{
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void bodyAndRawFields();
    void largeDatagramWithThousandsOfCommas();
    void cutOnBytesMatchesTheRuleForEveryFieldLength();
};

void TestReplyText::rows_data()
{
    addReplyCaseRows();
}

void TestReplyText::rows()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, isReply);
    QFETCH(QStringList, rows);

    const QString text = QString::fromLatin1(datagram);
    QCOMPARE(ReplyText::rows(text, u"SOH"), rows);

    // The same rule reads the datagram's bytes directly, as the window and
    // the query do.
    QStringList fromBytes;
    QCOMPARE(ReplyText::forEachReplyRow(datagram, [&](QLatin1String row) { fromBytes.append(row); }), isReply);
    QCOMPARE(fromBytes, rows);

    // And the receive thread's own cut, on the bytes, after rows already held.
    ReplyRows cut;
    cut.addDatagram("SOHbefore", AddressKey{});
    cut.addDatagram(datagram, AddressKey{});
    QCOMPARE(cut.replyCount(), isReply ? 2 : 1);
    QStringList fromCut;
    for (qsizetype i = 1; i < cut.rowCount(); ++i)
        fromCut.append(cut.row(i));
    QCOMPARE(fromCut, rows);
    QCOMPARE(cut.row(0), QLatin1String("before"));
}

void TestReplyText::bodyAndRawFields()
{
    // The views in body and fields point into this string, so it must outlive them.
    const QString reply = QStringLiteral("SOH a , b");
    const QStringView body = ReplyText::body(QStringView(reply));
    QCOMPARE(body, u" a , b");
    QList<QStringView> fields;
    ReplyText::forEachField(body, [&](QStringView field) { fields.append(field); });
    QCOMPARE(fields, (QList<QStringView>{u" a ", u" b"}));
}

void TestReplyText::largeDatagramWithThousandsOfCommas()
{
    // The largest UDP payload, 65,507 bytes, nearly half of them commas.
    QString text = QStringLiteral("SOH");
    int expectedFields = 1;
    while (text.size() < 65507) {
        // Size 3 is odd, so a comma comes first and the first field is empty; commas at 3, 5, ...
        // 65505 make 32752, hence 32753 fields.
        text += text.size() % 2 ? u',' : u'x';
        expectedFields += text.back() == u',';
    }
    const QStringList rows = ReplyText::rows(text, u"SOH");
    QCOMPARE(rows.size(), expectedFields);
    QVERIFY(expectedFields > 30000);
    // Joining restores the commas, exposing altered or reordered fields that the count would miss.
    QCOMPARE(rows.join(u','), text.mid(3));
}

// The receive thread's rows of one datagram.
QStringList cutRows(const QByteArray &datagram)
{
    ReplyRows cut;
    cut.addDatagram(datagram, AddressKey{});
    QStringList rows;
    for (qsizetype i = 0; i < cut.rowCount(); ++i)
        rows.append(cut.row(i));
    return rows;
}

void TestReplyText::cutOnBytesMatchesTheRuleForEveryFieldLength()
{
    // The receive thread looks for commas a word at a time and copies short
    // fields without a call: every field length across those words' edges,
    // padded with spaces or not, cuts as the text rule does.
    for (int length = 0; length <= 40; ++length) {
        for (const char *pad : {"", " ", "  "}) {
            const QByteArray field = QByteArray(pad) + QByteArray(length, 'f') + pad;
            for (const QByteArray &datagram :
                 {"SOH" + field, "SOH" + field + ',' + field, "SOH," + field + ",x" + field + ",,"}) {
                QVERIFY2(cutRows(datagram) == ReplyText::rows(QString::fromLatin1(datagram), u"SOH"),
                         datagram.constData());
            }
        }
    }
    // Most replies have no space to trim, and are cut without a look for
    // one: a single space beside a comma, at every place (across the edges
    // of the bytes looked at together too), or at either end, is still trimmed.
    // Bodies about the longest cut so, with a space to trim last or none.
    for (int size = 1020; size <= 1028; ++size) {
        const QByteArray body = QByteArray("ab,").repeated(size / 3 + 1).left(size);
        for (const QByteArray &datagram : {"SOH" + body, "SOH" + body.left(size - 2) + ", "}) {
            QVERIFY2(cutRows(datagram) == ReplyText::rows(QString::fromLatin1(datagram), u"SOH"),
                     qPrintable(QString::number(datagram.size())));
        }
    }
    for (int at = 0; at <= 140; ++at) {
        for (const char *pair : {", ", " ,", ",,", "  "}) {
            for (const QByteArray &datagram :
                 {"SOH" + QByteArray(at, 'f') + pair + 'g', "SOH" + QByteArray(at, ',') + pair,
                  "SOH," + QByteArray(at, 'f') + pair}) {
                QVERIFY2(cutRows(datagram) == ReplyText::rows(QString::fromLatin1(datagram), u"SOH"),
                         datagram.constData());
            }
        }
    }
}

QTEST_APPLESS_MAIN(TestReplyText)
#include "tst_replytext.moc"
