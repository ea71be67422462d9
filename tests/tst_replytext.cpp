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
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isReply");
    QTest::addColumn<QStringList>("rows");

    const QString crlf = QStringLiteral("\r\n");
    QTest::newRow("leading comma") << "SOH,1,2" << true << QStringList{"", "1", "2"};
    QTest::newRow("spaces trimmed") << "SOH12.5, OK ,3" << true << QStringList{"12.5", "OK", "3"};
    QTest::newRow("tag alone") << "SOH" << true << QStringList{};
    QTest::newRow("lower case tag") << "soh,1" << false << QStringList{};
    QTest::newRow("tag not first") << "xxSOH,5" << true << QStringList{"OH", "5"};
    QTest::newRow("empty fields") << "SOH,a,,b," << true << QStringList{"", "a", "", "b", ""};
    QTest::newRow("CR LF kept") << "SOH,a" + crlf << true << QStringList{"", "a" + crlf};
    QTest::newRow("tabs kept, spaces only at ends") << "SOH\t a b \t, c " << true
                                                   << QStringList{"\t a b \t", "c"};
    QTest::newRow("only spaces") << "SOH   ,  " << true << QStringList{"", ""};
    QTest::newRow("no tag") << "hello,world" << false << QStringList{};
    QTest::newRow("empty datagram") << "" << false << QStringList{};
    QTest::newRow("split tag") << "SO,H" << false << QStringList{};
    QTest::newRow("tag at end") << "1,2,SOH" << true << QStringList{"", "SOH"};
    QTest::newRow("NUL and high bytes kept")
        << QString::fromLatin1("SOH,\0x,\xff\x80 ", 10) << true
        << QStringList{"", QString::fromLatin1("\0x", 2), QString::fromLatin1("\xff\x80")};
}

void TestReplyText::rows()
{
    QFETCH(QString, text);
    QFETCH(bool, isReply);
    QFETCH(QStringList, rows);

    QStringView body;
    QList<QStringView> fields;
    QCOMPARE(ReplyText::split(text, u"SOH", body, fields), isReply);
    QCOMPARE(ReplyText::rows(text, u"SOH"), rows);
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
