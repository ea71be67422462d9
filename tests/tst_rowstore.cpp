/*
 * Checks a store that keeps numbered rows of text within a row capacity and a byte budget, and a
 * list model that shows such rows. Row numbers run on from 0 and are not reused when old rows are
 * dropped, so firstRow() and endRow() bound what is held. Two of the tests take their cases from a
 * _data slot, which QtTest calls first to fill the table. The model tests add rows with append()
 * and make them visible with publish(), while a model tester listens to the signals.
 */
#include "rowlistmodel.h"
#include "rowstore.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

class TestRowStore : public QObject
{
    Q_OBJECT
private slots:
    void keepsRowsInOrderAcrossBlocks();
    void oldestRowsGiveWayPastCapacity();
    void byteBudget_data();
    void byteBudget();
    void longRowsKeepMemoryWithinBudget();
    void rowsAddedTogether_data();
    void rowsAddedTogether();
    void modelShowsRowsOnlyWhenPublished();
    void modelDropsRowsThatGaveWay();
};

void TestRowStore::keepsRowsInOrderAcrossBlocks()
{
    RowStore store;
    // The length is passed because the text starts with a zero byte, which would otherwise end it
    // at once.
    const QString special = QString::fromLatin1("\0\t\r\n\xff", 5);
    // The views point into temporary strings that die with the statement, so append() has to copy
    // the text before it returns.
    for (int i = 0; i < 40000; ++i)
        store.append(i == 777 ? QStringView(special) : QStringView(QString::number(i)));
    store.append(u"");
    QCOMPARE(store.size(), 40001);
    QCOMPARE(store.row(0), u"0");
    QCOMPARE(store.row(777), special);
    // Blocks hold at most 16384 rows, so 16383 and 16384 lie on either side of a block boundary.
    QCOMPARE(store.row(16383), u"16383");
    QCOMPARE(store.row(16384), u"16384");
    QCOMPARE(store.row(39999), u"39999");
    QCOMPARE(store.row(40000), u"");
    // isNull() is needed here: a null string compares equal to an empty one, so comparing with u""
    // could not tell a missing row from the empty row 40000.
    QVERIFY(store.row(40001).isNull());
    QVERIFY(store.row(-1).isNull());
}

void TestRowStore::oldestRowsGiveWayPastCapacity()
{
    RowStore store(20000);
    for (int i = 0; i < 50000; ++i)
        store.append(QString::number(i));
    QCOMPARE(store.size(), 20000);
    // 50000 rows appended less the 20000 kept leaves 30000 as the oldest number.
    QCOMPARE(store.firstRow(), 30000);
    QCOMPARE(store.endRow(), 50000);
    QVERIFY(store.row(29999).isNull());
    QCOMPARE(store.row(30000), u"30000");
    QCOMPARE(store.row(49999), u"49999");

    // Memory stays flat once the store is full.
    const qint64 full = store.memoryUsed();
    for (int i = 50000; i < 150000; ++i)
        store.append(QString::number(i));
    QCOMPARE(store.row(149999), u"149999");
    // The extra half leaves room for the longer numbers, six digits from 100000 on, and for blocks
    // that are partly used.
    QVERIFY2(store.memoryUsed() <= full * 3 / 2, qPrintable(QString::number(store.memoryUsed())));
}

void TestRowStore::byteBudget_data()
{
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<QList<int>>("lengths"); // of the rows appended, in order
    QTest::addColumn<qint64>("firstRow");    // the oldest row held afterwards
    QTest::addColumn<qint64>("textBytes");

    QTest::newRow("within both") << qint64(10) << qint64(100) << QList<int>{10, 20, 30} << qint64(0) << qint64(60);
    // The budget is inclusive: 10 + 20 + 30 = 60 drops nothing.
    QTest::newRow("exactly the budget") << qint64(10) << qint64(60) << QList<int>{10, 20, 30} << qint64(0)
                                        << qint64(60);
    // 60 bytes exceed 59, so row 0 goes and 20 + 30 = 50 remain.
    QTest::newRow("one byte over") << qint64(10) << qint64(59) << QList<int>{10, 20, 30} << qint64(1) << qint64(50);
    // The total of 135 falls to 125, 115, 105 and then 95 as rows are dropped, so all four short
    // ones must go.
    QTest::newRow("one long row pushes out many")
        << qint64(10) << qint64(100) << QList<int>{10, 10, 10, 10, 95} << qint64(4) << qint64(95);
    QTest::newRow("by count before bytes")
        << qint64(2) << qint64(1000) << QList<int>{1, 2, 3, 4} << qint64(2) << qint64(7);
    // Dropping row 0 still leaves 70 bytes against 50, but the newest row is kept whatever its
    // length.
    QTest::newRow("a row larger than the budget stays alone")
        << qint64(10) << qint64(50) << QList<int>{10, 70} << qint64(1) << qint64(70);
    QTest::newRow("and gives way to the next")
        << qint64(10) << qint64(50) << QList<int>{70, 5} << qint64(1) << qint64(5);
    // With no bytes to count, the capacity of 3 alone pushes out row 0, even at a budget of 0.
    QTest::newRow("empty rows cost no bytes")
        << qint64(3) << qint64(0) << QList<int>{0, 0, 0, 0} << qint64(1) << qint64(0);
}

void TestRowStore::byteBudget()
{
    QFETCH(qint64, capacity);
    QFETCH(qint64, budget);
    QFETCH(QList<int>, lengths);
    QFETCH(qint64, firstRow);
    QFETCH(qint64, textBytes);

    RowStore store(capacity, budget);
    // Each row repeats its own letter, so a row returned under the wrong number shows even where
    // lengths are equal.
    for (int i = 0; i < lengths.size(); ++i)
        store.append(QString(lengths[i], QChar(u'a' + i)));
    QCOMPARE(store.endRow(), qint64(lengths.size())); // every row was counted
    QCOMPARE(store.firstRow(), firstRow);
    QCOMPARE(store.textBytes(), textBytes);
    QVERIFY(store.row(firstRow - 1).isNull());
    for (qint64 n = firstRow; n < store.endRow(); ++n)
        QCOMPARE(store.row(n), QString(lengths[int(n)], QChar(u'a' + int(n))));
}

void TestRowStore::longRowsKeepMemoryWithinBudget()
{
    // The longest rows a datagram can give, far past the budget: memory stays
    // near the budget, and the newest rows are all there, whole.
    const qint64 budget = 8 * 1024 * 1024;
    RowStore store(RowStore::kDefaultCapacity, budget);
    const int length = 65504;
    for (int i = 0; i < 1000; ++i) {
        QString row(length, u'x');
        // The first character is the last digit of the row number, which lets row 999 be
        // recognised by its 9.
        row[0] = QChar(u'0' + i % 10);
        store.append(row);
        QVERIFY(store.textBytes() <= budget);
        QVERIFY2(store.memoryUsed() <= budget + 3 * 1024 * 1024, qPrintable(QString::number(store.memoryUsed())));
    }
    // 8388608 / 65504 rounds down to 128 rows, so rows 872 to 999 are held.
    QCOMPARE(store.size(), budget / length);
    QCOMPARE(store.endRow(), 1000);
    QCOMPARE(store.rowLength(999), length);
    QCOMPARE(store.row(999).front(), u'9');
    // The second argument limits how many characters are returned; the stored row keeps its full
    // length.
    QCOMPARE(store.row(999, 3), u"9xx");
    QCOMPARE(store.row(store.firstRow()).size(), length);
}

void TestRowStore::rowsAddedTogether_data()
{
    QTest::addColumn<QList<int>>("lengths"); // of the rows, in order
    QTest::addColumn<int>("together");       // rows handed over in one call
    QTest::addColumn<qint64>("budget");

    QList<int> shortRows(40000, 5);
    // An empty row in the last place of the first 16384 tests the block boundary with a row that
    // adds no bytes.
    shortRows[16383] = 0;
    QTest::newRow("short rows past a block's row count") << shortRows << 1000 << RowStore::kDefaultByteBudget;
    // 17 rows make 1020000 bytes, just under the 1048576 of a block, so a second batch cannot
    // share the first one's block.
    QTest::newRow("long rows past a block's bytes") << QList<int>(50, 60000) << 17 << RowStore::kDefaultByteBudget;
    QTest::newRow("a row longer than a block")
        << QList<int>{10, 3 * 1024 * 1024, 10} << 3 << RowStore::kDefaultByteBudget;
    QTest::newRow("empty rows") << QList<int>{0, 0, 7, 0} << 4 << RowStore::kDefaultByteBudget;
    // One batch of 40 rows is 2400000 bytes, more than the whole budget, so rows of a batch give
    // way to later ones of the same batch. In the end 17 rows fit.
    QTest::newRow("over the byte budget") << QList<int>(300, 60000) << 40 << qint64(1024 * 1024);
    QTest::newRow("over the byte budget, few at a time") << QList<int>(300, 60000) << 4 << qint64(1024 * 1024);
    // 50000 rows make three full batches of 16384 and a last one of 848.
    QTest::newRow("short rows, a block's worth at a time")
        << QList<int>(50000, 6) << 16384 << RowStore::kDefaultByteBudget;
}

void TestRowStore::rowsAddedTogether()
{
    // Rows handed over many at a time, as the receive thread cuts them, are
    // kept exactly as the same rows added one by one: copied in, or taken
    // over whole with the memory handed back filled again.
    QFETCH(QList<int>, lengths);
    QFETCH(int, together);
    QFETCH(qint64, budget);

    // This store, filled row by row, is the reference for the other two.
    RowStore oneByOne(RowStore::kDefaultCapacity, budget);
    RowStore copied(RowStore::kDefaultCapacity, budget);
    RowStore adopted(RowStore::kDefaultCapacity, budget);
    QByteArray bytes;
    std::vector<std::uint32_t> ends;
    for (int i = 0; i < lengths.size(); ++i) {
        const QByteArray row(lengths[i], char('a' + i % 26));
        oneByOne.append(QLatin1String(row));
        bytes += row;
        // Each entry is the offset just past its row within the batch: lengths 10 and 20 give 10
        // and 30.
        ends.push_back(std::uint32_t(bytes.size()));
        // The second condition hands over the last batch, which may be shorter than the others.
        if (int(ends.size()) == together || i == lengths.size() - 1) {
            // The order matters: appendRows() has to leave both buffers as they are, because
            // adoptRows() takes the same ones next.
            copied.appendRows(bytes, ends);
            adopted.adoptRows(bytes, ends);
            // The next batch is built in these same buffers, and its offsets count from the start
            // of bytes, so both must come back empty.
            QVERIFY(bytes.isEmpty() && ends.empty());
        }
    }
    for (const RowStore *store : {&copied, &adopted}) {
        QCOMPARE(store->endRow(), oneByOne.endRow());
        QCOMPARE(store->firstRow(), oneByOne.firstRow());
        QCOMPARE(store->textBytes(), oneByOne.textBytes());
        for (qint64 n = oneByOne.firstRow(); n < oneByOne.endRow(); ++n) {
            if (store->row(n) != oneByOne.row(n))
                QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(n)));
        }
    }
    // Memory of a block that gave way is kept for the next: one block's worth.
    constexpr qint64 kOneBlock = 1024 * 1024 + 16384 * sizeof(std::uint32_t);
    QVERIFY2(copied.memoryUsed() <= oneByOne.memoryUsed() + kOneBlock + 64 * 1024,
             qPrintable(QStringLiteral("%1 against %2").arg(copied.memoryUsed()).arg(oneByOne.memoryUsed())));
    // Taken over whole, the open block may hold up to twice what it uses,
    // and the memory of one block that gave way is kept to hand back.
    QVERIFY2(adopted.memoryUsed() <= oneByOne.memoryUsed() + 3 * 1024 * 1024,
             qPrintable(QStringLiteral("%1 against %2").arg(adopted.memoryUsed()).arg(oneByOne.memoryUsed())));
}

void TestRowStore::modelShowsRowsOnlyWhenPublished()
{
    RowListModel model;
    // The tester checks the model's signals and answers as rows change and reports a breach as a
    // test failure, so it is attached before the first append.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    model.append(u"a");
    model.append(u"b");
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(model.hasUnpublished());
    model.publish();
    QCOMPARE(inserted.size(), 1); // one insert for the whole batch
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.index(1, 0).data().toString(), u"b");
    QVERIFY(!model.hasUnpublished());
    // With nothing pending, publish() must not signal an insert.
    model.publish();
    QCOMPARE(inserted.size(), 1);
}

void TestRowStore::modelDropsRowsThatGaveWay()
{
    RowListModel model(3);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const char *row : {"a", "b"})
        model.append(QString::fromLatin1(row));
    model.publish();

    // Two new rows push out "a"; the view sees one removal and one insert.
    model.append(u"c");
    model.append(u"d");
    // Until publish(), index 0 still stands for "a" and not for "b", so the view's positions do
    // not shift without a signal.
    QCOMPARE(model.index(0, 0).data().toString(), QString()); // gone, not yet published
    model.publish();
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.index(0, 0).data().toString(), u"b");
    QCOMPARE(model.index(2, 0).data().toString(), u"d");

    // More new rows than the capacity between two publishes.
    for (int i = 0; i < 10; ++i)
        model.append(QString::number(i));
    // The ten new rows push out b, c and d as well as 0 to 6, so no row shown before this call
    // survives it.
    model.publish();
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.index(0, 0).data().toString(), u"7");
    QCOMPARE(model.index(2, 0).data().toString(), u"9");
}

// Runs with a QCoreApplication and no GUI, which is enough because the model is tested without a
// view.
QTEST_GUILESS_MAIN(TestRowStore)
#include "tst_rowstore.moc"
