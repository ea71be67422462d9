/*
 * Pins the digit grouping and wording of the functions that put counts into sentences. The table
 * tests the two number formatters by themselves, and the later tests look for the same forms
 * inside whole messages. Each call is handed its QLocale, so the results do not follow the locale
 * of the machine that runs the test.
 */
#include "replydetails.h"

#include <QTest>

// The numbers in the window's messages and notices, as a user of each locale
// writes them.
class TestMessageTexts : public QObject
{
    Q_OBJECT
private slots:
    void amounts_data();
    void amounts();
    void copyCut();
    void detailsAndArrivalGroupTheirCounts();
};

void TestMessageTexts::amounts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<qint64>("amount");
    QTest::addColumn<QString>("grouped");
    QTest::addColumn<QString>("rough");

    QTest::newRow("small") << "en_US" << qint64(999) << "999"
                           << "999";
    QTest::newRow("thousands") << "en_US" << qint64(65504) << "65,504"
                               << "65,504";
    // The largest amount in the table that both forms write in full; one more, in the next row,
    // turns the rough form into "about 1 million".
    QTest::newRow("just under a million") << "en_US" << qint64(999999) << "999,999"
                                          << "999,999";
    QTest::newRow("a million") << "en_US" << qint64(1000000) << "1,000,000"
                               << "about 1 million";
    QTest::newRow("two and a half million") << "en_US" << qint64(2500000) << "2,500,000"
                                            << "about 2.5 million";
    // 64 * 1024 * 1024 is 67,108,864, which the rough form rounds to 67 million, while 2,500,000
    // above keeps its one decimal.
    QTest::newRow("64 Mi") << "en_US" << qint64(64) * 1024 * 1024 << "67,108,864"
                           << "about 67 million";
    QTest::newRow("German") << "de_DE" << qint64(2500000) << "2.500.000"
                            << "about 2,5 million";
    QTest::newRow("C leaves digits ungrouped") << "C" << qint64(1234567) << "1234567"
                                               << "about 1.2 million";
}

void TestMessageTexts::amounts()
{
    QFETCH(QString, locale);
    QFETCH(qint64, amount);
    const QLocale chosen(locale);
    QTEST(groupedCount(amount, chosen), "grouped");
    QTEST(roughAmount(amount, chosen), "rough");
}

void TestMessageTexts::copyCut()
{
    // The row limit is written in full and the character limit roughly, so both formatters meet in
    // one sentence.
    QCOMPARE(describeCopyCut(1000000, 1234567, 1000000, qint64(64) * 1024 * 1024, QLocale(QStringLiteral("en_US"))),
             u"Copied the first 1,000,000 of the 1,234,567 selected rows: a copy takes at most 1,000,000 rows or "
             "about 67 million characters at once. Select fewer rows to copy the rest.");
}

void TestMessageTexts::detailsAndArrivalGroupTheirCounts()
{
    const QLocale english(QStringLiteral("en_US"));
    ReplyDetails details;
    details.ignored = 12345;
    details.systemDrops = 1000000;
    // Given in bytes and shown in KiB: 16 * 1024 * 1024 / 1024 is 16,384.
    details.receiveBuffer = 16 * 1024 * 1024;
    const QString text = describeReplies(details, english);
    QVERIFY2(text.contains(u"Ignored from other senders: 12,345."), qPrintable(text));
    QVERIFY2(text.contains(u"them: 1,000,000."), qPrintable(text));
    QVERIFY2(text.endsWith(u"Receive buffer: 16,384 KiB."), qPrintable(text));
    // The same details with one flag more: the note on priority must follow the buffer size, which
    // ended the text before.
    details.normalPriority = true;
    QVERIFY2(describeReplies(details, english)
                 .endsWith(u"Receive buffer: 16,384 KiB. Replies are read at normal priority: on a busy machine "
                           "more may be dropped. This system grants a higher one only to a user allowed it "
                           "(RLIMIT_NICE)."),
             qPrintable(describeReplies(details, english)));
    // One of a kind takes the singular, "reply" and "row"; the next check has the plurals.
    QCOMPARE(describeArrival(1, 1, english), u"1 reply, 1 new row");
    QCOMPARE(describeArrival(40000, 440000, english), u"40,000 replies, 440,000 new rows");
}

QTEST_APPLESS_MAIN(TestMessageTexts)
#include "tst_messagetexts.moc"
