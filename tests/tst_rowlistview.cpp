#include "rowlistmodel.h"
#include "rowlistview.h"

#include <QAbstractListModel>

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
    void longRowsLayOutOnlyWhatShows_data();
    void longRowsLayOutOnlyWhatShows();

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

// Rows of a given length, counting the characters handed out for each role.
class LongRowModel : public QAbstractListModel
{
public:
    LongRowModel(int rows, int length, bool offersLeadingText)
        : m_rows(rows)
        , m_length(length)
        , m_offersLeadingText(offersLeadingText)
    {
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : m_rows; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole) {
            displayed += m_length;
            return QString(m_length, u'w');
        }
        if (role == RowListModel::LeadingTextRole && m_offersLeadingText) {
            const qsizetype length = qMin<qsizetype>(m_length, RowListModel::kLeadingLength);
            leading += length;
            return QString(length, u'w');
        }
        return QVariant();
    }

    mutable qint64 displayed = 0;
    mutable qint64 leading = 0;

private:
    int m_rows;
    int m_length;
    bool m_offersLeadingText;
};

void TestRowListView::longRowsLayOutOnlyWhatShows_data()
{
    QTest::addColumn<bool>("offersLeadingText");
    QTest::newRow("a model with the leading text") << true;
    QTest::newRow("any other model") << false;
}

void TestRowListView::longRowsLayOutOnlyWhatShows()
{
    // A screen full of the longest rows: painting fetches only the start of
    // each row from a model that offers it, and lays out no more than that.
    QFETCH(bool, offersLeadingText);
    LongRowModel model(1000, 65504, offersLeadingText);
    m_view->setModel(&model);
    m_view->verticalScrollBar()->setValue(500);
    const int shown = m_view->viewport()->height() / m_view->rowHeight() + 1;

    const QImage painted = m_view->grab().toImage();
    QVERIFY(!painted.isNull());
    if (offersLeadingText) {
        QCOMPARE(model.displayed, 0); // no whole row was copied to paint
        QVERIFY(model.leading > 0);
        QVERIFY2(model.leading <= shown * RowListModel::kLeadingLength, qPrintable(QString::number(model.leading)));
    } else {
        QVERIFY(model.displayed > 0);
    }
    m_view->setModel(m_model);
}

QTEST_MAIN(TestRowListView)
#include "tst_rowlistview.moc"
