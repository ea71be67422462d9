#include "replycases.h"
#include "replytext.h"

#include <QTest>

class TestReplyText : public QObject
{
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void splitKeepsBodyAndRawFields();
    void largeDatagramWithThousandsOfCommas();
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
    QStringView body;
    QList<QStringView> fields;
    QCOMPARE(ReplyText::split(text, u"SOH", body, fields), isReply);
    QCOMPARE(ReplyText::rows(text, u"SOH"), rows);

    // The same rules read the datagram's bytes directly, as the window does.
    const QLatin1String bytes(datagram.constData(), datagram.size());
    QCOMPARE(ReplyText::isReply(bytes, QLatin1String("SOH")), isReply);
    QStringList fromBytes;
    ReplyText::forEachField(ReplyText::body(bytes),
                            [&](QLatin1String field) { fromBytes.append(ReplyText::trimSpaces(field)); });
    if (isReply)
        QCOMPARE(fromBytes, rows);
}

void TestReplyText::splitKeepsBodyAndRawFields()
{
    const QString text = QStringLiteral("xyz a , b");
    QStringView body;
    QList<QStringView> fields{u"stale"};
    QVERIFY(!ReplyText::split(text, u"SOH", body, fields));
    QCOMPARE(fields.size(), 1); // untouched when no reply

    const QString reply = QStringLiteral("SOH a , b");
    QVERIFY(ReplyText::split(reply, u"SOH", body, fields));
    QCOMPARE(body, u" a , b");
    QCOMPARE(fields, (QList<QStringView>{u" a ", u" b"}));
}

void TestReplyText::largeDatagramWithThousandsOfCommas()
{
    // The largest UDP payload, 65,507 bytes, nearly half of them commas.
    QString text = QStringLiteral("SOH");
    int expectedFields = 1;
    while (text.size() < 65507) {
        text += text.size() % 2 ? u',' : u'x';
        expectedFields += text.back() == u',';
    }
    const QStringList rows = ReplyText::rows(text, u"SOH");
    QCOMPARE(rows.size(), expectedFields);
    QVERIFY(expectedFields > 30000);
    QCOMPARE(rows.join(u','), text.mid(3));
}

QTEST_APPLESS_MAIN(TestReplyText)
#include "tst_replytext.moc"
