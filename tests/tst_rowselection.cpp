/*
 * Runs small text scripts against a fresh RowSelection for each data row, then compares the ranges
 * left, their total row count and the answers of contains() at the edges of each range. Only the
 * state after the last step is checked, so a script is as long as it takes to reach one
 * interesting case.
 */
#include "rowselection.h"

#include <QTest>

// The selection as ranges: what a run of operations leaves, written as
// "first-last" ranges joined by ",".
class TestRowSelection : public QObject
{
    Q_OBJECT
private slots:
    void operations_data();
    void operations();
};

namespace {

QString describe(const RowSelection &selection)
{
    QStringList parts;
    for (const RowSelection::Range &range : selection.ranges())
        parts.append(QStringLiteral("%1-%2").arg(range.first).arg(range.last));
    return parts.join(u',');
}

} // namespace

void TestRowSelection::operations_data()
{
    // Operations: "s a b" select, "d a b" deselect, "t a" toggle, "r a b" remove rows.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("ranges");
    QTest::addColumn<qint64>("count");

    QTest::newRow("one row") << "s 4 4"
                             << "4-4" << qint64(1);
    QTest::newRow("backwards range") << "s 9 3"
                                     << "3-9" << qint64(7);
    QTest::newRow("apart stay apart") << "s 1 2; s 5 6"
                                      << "1-2,5-6" << qint64(4);
    QTest::newRow("touching ranges join") << "s 1 2; s 3 4"
                                          << "1-4" << qint64(4);
    // Selecting 3-7 swallows 5-5 and touches 1-2 and 8-9 on either side, so three ranges must
    // become one.
    QTest::newRow("a bridge joins three") << "s 1 2; s 8 9; s 5 5; s 3 7"
                                          << "1-9" << qint64(9);
    QTest::newRow("added in front") << "s 5 6; s 1 1"
                                    << "1-1,5-6" << qint64(3);
    QTest::newRow("deselect splits") << "s 0 9; d 4 5"
                                     << "0-3,6-9" << qint64(8);
    QTest::newRow("deselect across ranges") << "s 0 2; s 5 7; d 1 6"
                                            << "0-0,7-7" << qint64(2);
    QTest::newRow("toggle on and off") << "s 0 4; t 2; t 7; t 7"
                                       << "0-1,3-4" << qint64(4);
    QTest::newRow("all of ten million") << "s 0 9999999"
                                        << "0-9999999" << qint64(10000000);
    // Five rows go from above the selection, so 10-12 moves up to 5-7.
    QTest::newRow("rows above give way") << "s 10 12; r 0 4"
                                         << "5-7" << qint64(3);
    QTest::newRow("selected rows give way") << "s 0 6; r 0 4"
                                            << "0-1" << qint64(2);
    // Removing 2-4 shifts 5-6 down by three to 2-3, which now touches 0-1 and has to merge with
    // it.
    QTest::newRow("a removed gap closes") << "s 0 1; s 5 6; r 2 4"
                                          << "0-3" << qint64(4);
    QTest::newRow("nothing left") << "s 0 3; r 0 9"
                                  << "" << qint64(0);
}

void TestRowSelection::operations()
{
    QFETCH(QString, script);
    QFETCH(QString, ranges);
    QFETCH(qint64, count);

    RowSelection selection;
    for (const QString &step : script.split(u';')) {
        // Steps after the first start with a space; untrimmed, words[0] would be empty and the
        // step would be skipped silently.
        const QStringList words = step.trimmed().split(u' ');
        const int a = words.value(1).toInt();
        // A toggle has no third word: value() then gives an empty string and b becomes 0, which
        // that branch ignores.
        const int b = words.value(2).toInt();
        if (words[0] == u"s")
            selection.select(a, b);
        else if (words[0] == u"d")
            selection.deselect(a, b);
        else if (words[0] == u"t")
            selection.toggle(a);
        else if (words[0] == u"r")
            selection.removeRows(a, b);
    }
    QCOMPARE(describe(selection), ranges);
    QCOMPARE(selection.count(), count);
    QCOMPARE(selection.isEmpty(), count == 0);
    for (const RowSelection::Range &range : selection.ranges()) {
        QVERIFY(selection.contains(range.first) && selection.contains(range.last));
        // The neighbours must be unselected, so ranges that touch or overlap fail here. For a
        // range starting at 0 this asks about row -1.
        QVERIFY(!selection.contains(range.first - 1) && !selection.contains(range.last + 1));
    }
}

QTEST_APPLESS_MAIN(TestRowSelection)
#include "tst_rowselection.moc"
