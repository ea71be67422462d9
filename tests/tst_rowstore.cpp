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
    void modelShowsRowsOnlyWhenPublished();
    void modelDropsRowsThatGaveWay();
};

void TestRowStore::keepsRowsInOrderAcrossBlocks()
{
    RowStore store;
    const QString special = QString::fromLatin1("\0\t\r\n\xff", 5);
    for (int i = 0; i < 40000; ++i)
        store.append(i == 777 ? QStringView(special) : QStringView(QString::number(i)));
    store.append(u"");
    QCOMPARE(store.size(), 40001);
    QCOMPARE(store.row(0), u"0");
    QCOMPARE(store.row(777), special);
    QCOMPARE(store.row(16383), u"16383");
    QCOMPARE(store.row(16384), u"16384");
    QCOMPARE(store.row(39999), u"39999");
    QCOMPARE(store.row(40000), u"");
    QVERIFY(store.row(40001).isNull());
    QVERIFY(store.row(-1).isNull());
}

void TestRowStore::oldestRowsGiveWayPastCapacity()
{
    RowStore store(20000);
    for (int i = 0; i < 50000; ++i)
        store.append(QString::number(i));
    QCOMPARE(store.size(), 20000);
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
    QVERIFY2(store.memoryUsed() <= full * 3 / 2, qPrintable(QString::number(store.memoryUsed())));
}

void TestRowStore::modelShowsRowsOnlyWhenPublished()
{
    RowListModel model;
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
    QCOMPARE(model.index(0, 0).data().toString(), QString()); // gone, not yet published
    model.publish();
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.index(0, 0).data().toString(), u"b");
    QCOMPARE(model.index(2, 0).data().toString(), u"d");

    // More new rows than the capacity between two publishes.
    for (int i = 0; i < 10; ++i)
        model.append(QString::number(i));
    model.publish();
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.index(0, 0).data().toString(), u"7");
    QCOMPARE(model.index(2, 0).data().toString(), u"9");
}

QTEST_GUILESS_MAIN(TestRowStore)
#include "tst_rowstore.moc"
