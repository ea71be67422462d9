#include "rowlistmodel.h"
#include "rowlistview.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

// The list as an operator scrolls it while rows come and go.
class TestRowListView : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void followsNewRowsOnlyAtTheEnd();
    void rowsGivingWayKeepTheViewOnTheSameRows();
    void keysMoveTheCurrentRowAndCopyIt();

private:
    void add(int count);

    RowListModel *m_model = nullptr;
    RowListView *m_view = nullptr;
    int m_next = 0;
};

void TestRowListView::init()
{
    m_model = new RowListModel(1000);
    m_view = new RowListView;
    m_view->setModel(m_model);
    m_view->resize(200, m_view->rowHeight() * 10 + 2 * m_view->frameWidth());
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
    m_next = 0;
}

void TestRowListView::cleanup()
{
    delete m_view;
    delete m_model;
}

void TestRowListView::add(int count)
{
    for (int i = 0; i < count; ++i)
        m_model->append(QString::number(m_next++));
    m_model->publish();
}

void TestRowListView::followsNewRowsOnlyAtTheEnd()
{
    add(25);
    QScrollBar *bar = m_view->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum()); // the last row is on screen
    QCOMPARE(m_view->firstVisibleRow(), 15);

    bar->setValue(3); // the operator scrolls up to read
    add(10);
    QCOMPARE(m_view->firstVisibleRow(), 3);

    bar->setValue(bar->maximum()); // and back to the end
    add(5);
    QCOMPARE(m_view->firstVisibleRow(), 30);
}

void TestRowListView::rowsGivingWayKeepTheViewOnTheSameRows()
{
    add(1000); // full
    QScrollBar *bar = m_view->verticalScrollBar();
    bar->setValue(500);
    const QString top = m_model->index(m_view->firstVisibleRow(), 0).data().toString();
    add(100); // the oldest 100 give way
    QCOMPARE(m_model->rowCount(), 1000);
    QCOMPARE(m_model->index(m_view->firstVisibleRow(), 0).data().toString(), top);

    bar->setValue(10);
    add(50); // the rows on screen themselves give way: the view stays at the top
    QCOMPARE(m_view->firstVisibleRow(), 0);
    QCOMPARE(m_model->index(0, 0).data().toString(), u"150");
}

void TestRowListView::keysMoveTheCurrentRowAndCopyIt()
{
    add(30);
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key_Home);
    QCOMPARE(m_view->currentRow(), 0);
    QCOMPARE(m_view->firstVisibleRow(), 0);
    QTest::keyClick(m_view, Qt::Key_Down);
    QTest::keyClick(m_view, Qt::Key_Down);
    QCOMPARE(m_view->currentRow(), 2);
    QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), u"2");
    QTest::keyClick(m_view, Qt::Key_End);
    QCOMPARE(m_view->currentRow(), 29);
    QCOMPARE(m_view->firstVisibleRow(), 20);
    QTest::keyClick(m_view, Qt::Key_PageUp);
    QCOMPARE(m_view->currentRow(), 19);
    QTest::keyClick(m_view, Qt::Key_Up);
    QCOMPARE(m_view->currentRow(), 18);
    QCOMPARE(m_view->firstVisibleRow(), 18);
}

QTEST_MAIN(TestRowListView)
#include "tst_rowlistview.moc"
