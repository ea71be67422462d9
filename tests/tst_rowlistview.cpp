#include "rowlistmodel.h"
#include "rowlistview.h"

#include "rowlistaccessible.h"

#include <QAbstractListModel>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QToolTip>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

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
    void mouseAndKeysSelectRanges();
    void copyTakesSelectedRowsInListOrder();
    void selectionStaysOnItsRowsAsRowsComeAndGo();
    void selectAllOfMillionsAndCopyIsCut();
    void contextMenuOffersCopyAndSelectAll();
    void longRowShowsWholeInToolTip();
    void screenReaderReadsEveryRowExactly();
    void screenReaderSeesPlaceFocusAndSelection();
    void rowObjectsStayBounded();
    void childrenAreTheRowsNearThoseShown();
    void rowObjectsInUseAreKept();
    void emptyListTakesSelectionCalls();
    void oneAccessibilityEventPerPublish();

private:
    void add(int count);
    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    QString selected() const;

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

    // With nothing selected, the current row is copied and nothing is
    // selected behind the operator's back.
    clickRow(20);
    clickRow(20, Qt::ControlModifier);
    QCOMPARE(m_view->currentRow(), 20);
    QVERIFY(m_view->selection().isEmpty());
    QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), u"20");
    QVERIFY(m_view->selection().isEmpty());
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
    QVariant data(const QModelIndex &, int role) const override
    {
        if (role == Qt::DisplayRole) {
            displayed += m_length;
            return QString(m_length, u'w');
        }
        if (role == RowRoles::LeadingText && m_offersLeadingText) {
            const qsizetype length = qMin<qsizetype>(m_length, RowRoles::kLeadingLength);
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
        QVERIFY2(model.leading <= shown * RowRoles::kLeadingLength, qPrintable(QString::number(model.leading)));
    } else {
        QVERIFY(model.displayed > 0);
    }
    m_view->setModel(m_model);
}

void TestRowListView::clickRow(int row, Qt::KeyboardModifiers modifiers)
{
    const QRect rect = m_view->visualRect(row);
    QVERIFY2(!rect.isEmpty(), qPrintable(QString::number(row)));
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, modifiers, rect.center());
}

QString TestRowListView::selected() const
{
    QString text;
    m_view->selectedText(text);
    return text.replace(u'\n', u' ');
}

void TestRowListView::mouseAndKeysSelectRanges()
{
    add(30);
    m_view->verticalScrollBar()->setValue(0);
    m_view->setFocus();
    clickRow(2);
    QCOMPARE(selected(), u"2");
    clickRow(5, Qt::ShiftModifier);
    QCOMPARE(selected(), u"2 3 4 5");
    clickRow(8, Qt::ControlModifier);
    QCOMPARE(selected(), u"2 3 4 5 8");
    clickRow(3, Qt::ControlModifier); // off again
    QCOMPARE(selected(), u"2 4 5 8");
    QTest::keyClick(m_view, Qt::Key_Down, Qt::ShiftModifier); // from the last anchor, 3
    QCOMPARE(selected(), u"3 4");
    QTest::keyClick(m_view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(m_view, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(selected(), u"3 4 5 6");
    QTest::keyClick(m_view, Qt::Key_Up);
    QCOMPARE(selected(), u"5");
    QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(m_view->selection().count(), 30);
    QCOMPARE(int(m_view->selection().ranges().size()), 1);
}

void TestRowListView::copyTakesSelectedRowsInListOrder()
{
    m_model->append(u"");
    m_model->append(u"a\r\n");
    m_model->append(u"tab\there");
    m_model->append(QString::fromLatin1("\xe9\xff"));
    m_model->publish();
    m_view->verticalScrollBar()->setValue(0);
    m_view->setFocus();
    clickRow(3);
    clickRow(0, Qt::ControlModifier);
    clickRow(1, Qt::ControlModifier);
    QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString::fromLatin1("\na\r\n\n\xe9\xff")); // no newline at the end
}

void TestRowListView::selectionStaysOnItsRowsAsRowsComeAndGo()
{
    add(1000); // full: every new row pushes out the oldest
    m_view->verticalScrollBar()->setValue(500);
    m_view->setFocus();
    clickRow(502);
    clickRow(504, Qt::ShiftModifier);
    QCOMPARE(selected(), u"502 503 504");
    add(100);
    QCOMPARE(selected(), u"502 503 504");
    QCOMPARE(m_view->currentRow(), 404);
    add(450); // up to and past the selection
    QCOMPARE(selected(), u"");
}

void TestRowListView::selectAllOfMillionsAndCopyIsCut()
{
    // Ten times the copy's limit: the selection is one range, and the copy
    // takes the first rows and says so.
    RowListModel big;
    const qint64 rows = RowListView::kMaxCopiedRows + 5;
    for (qint64 i = 0; i < rows; ++i)
        big.append(u"x");
    big.publish();
    m_view->setModel(&big);
    QSignalSpy cut(m_view, &RowListView::copyCut);
    m_view->setFocus();
    QTest::keyClick(m_view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(int(m_view->selection().ranges().size()), 1);
    QCOMPARE(m_view->selection().count(), rows);
    QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(cut.size(), 1);
    QCOMPARE(cut[0][0].toLongLong(), RowListView::kMaxCopiedRows);
    QCOMPARE(cut[0][1].toLongLong(), rows);
    QCOMPARE(QApplication::clipboard()->text().size(), 2 * RowListView::kMaxCopiedRows - 1);
    m_view->setModel(m_model);
}

void TestRowListView::contextMenuOffersCopyAndSelectAll()
{
    add(5);
    m_view->verticalScrollBar()->setValue(0);
    clickRow(1);
    const QRect row = m_view->visualRect(1);
    QContextMenuEvent event(QContextMenuEvent::Mouse, row.center(), m_view->viewport()->mapToGlobal(row.center()));
    QCoreApplication::sendEvent(m_view->viewport(), &event);
    auto *menu = m_view->findChild<QMenu *>(QStringLiteral("rowListMenu"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QStringList texts;
    for (QAction *action : menu->actions())
        texts.append(action->text().remove(u'&'));
    QCOMPARE(texts, (QStringList{"Copy", "Select All"}));
    menu->findChild<QAction *>(QStringLiteral("copyAction"))->trigger();
    QCOMPARE(QApplication::clipboard()->text(), u"1");
    menu->findChild<QAction *>(QStringLiteral("selectAllAction"))->trigger();
    QCOMPARE(selected(), u"0 1 2 3 4");
    menu->close();
}

void TestRowListView::longRowShowsWholeInToolTip()
{
    const QString longRow = QString(150, u'a') + QString(150, u'b');
    m_model->append(u"short");
    m_model->append(longRow);
    m_model->append(QString(65000, u'z'));
    m_model->publish();
    m_view->verticalScrollBar()->setValue(0);
    const auto toolTipAt = [this](int row) {
        QToolTip::hideText();
        const QPoint at = m_view->visualRect(row).center();
        QHelpEvent event(QEvent::ToolTip, at, m_view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(m_view->viewport(), &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(toolTipAt(0), QString()); // it fits
    QCOMPARE(toolTipAt(1).remove(u'\n'), longRow);
    const QString cut = toolTipAt(2);
    QVERIFY(cut.endsWith(u'\u2026'));
    QCOMPARE(QString(cut).remove(u'\n').size(), RowListView::kMaxToolTipCharacters + 1);
    QToolTip::hideText();
}

void TestRowListView::screenReaderReadsEveryRowExactly()
{
    const QStringList rows{
        "", "a\r\nb", "tab\there", QString::fromLatin1("\x80\xe9\xff"), "  spaces  ", QString(65000, u'w')};
    for (const QString &row : rows)
        m_model->append(row);
    m_model->publish();

    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(m_view);
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->childCount(), rows.size());
    QVERIFY(list->tableInterface());
    QCOMPARE(list->tableInterface()->rowCount(), rows.size());
    QCOMPARE(list->tableInterface()->columnCount(), 1);
    for (int i = 0; i < rows.size(); ++i) {
        QAccessibleInterface *row = list->child(i);
        QVERIFY(row);
        QCOMPARE(row->role(), QAccessible::ListItem);
        // Exactly; a screen reader says "blank" for a row with nothing in it.
        QCOMPARE(row->text(QAccessible::Name), rows[i].isEmpty() ? QStringLiteral("blank") : rows[i]);
        QCOMPARE(row->text(QAccessible::Value), rows[i]);
        QCOMPARE(row->parent(), list);
        QCOMPARE(list->indexOfChild(row), i);
        QCOMPARE(list->tableInterface()->cellAt(i, 0), row);
        QCOMPARE(row->tableCellInterface()->rowIndex(), i);
    }
    QCOMPARE(list->child(int(rows.size())), nullptr);
}

void TestRowListView::screenReaderSeesPlaceFocusAndSelection()
{
    add(50);
    m_view->verticalScrollBar()->setValue(0);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(m_view);
    // A shown row has its place on screen; one scrolled away has none.
    const QRect shown = list->child(3)->rect();
    QCOMPARE(shown,
             QRect(m_view->viewport()->mapToGlobal(m_view->visualRect(3).topLeft()), m_view->visualRect(3).size()));
    QVERIFY(list->rect().contains(shown));
    QCOMPARE(list->childAt(shown.center().x(), shown.center().y()), list->child(3));
    QVERIFY(list->child(40)->rect().isEmpty());
    QVERIFY(list->child(40)->state().offscreen);

    m_view->setFocus();
    clickRow(2);
    QTest::keyClick(m_view, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(list->focusChild(), list->child(3));
    QVERIFY(list->child(3)->state().focused);
    QVERIFY(!list->child(2)->state().focused);
    QVERIFY(list->child(2)->state().selected && list->child(3)->state().selected);
    QVERIFY(!list->child(4)->state().selected);
    QCOMPARE(list->tableInterface()->selectedRows(), (QList<int>{2, 3}));
    QCOMPARE(list->tableInterface()->selectedCellCount(), 2);
    QVERIFY(list->state().multiSelectable);

    // A screen reader may select too.
    QVERIFY(list->tableInterface()->selectRow(7));
    QVERIFY(m_view->isRowSelected(7));
    QVERIFY(list->tableInterface()->unselectRow(2));
    QCOMPARE(list->tableInterface()->selectedRows(), (QList<int>{3, 7}));
}

void TestRowListView::rowObjectsStayBounded()
{
    // A client that walks every row of a large list leaves a bounded number
    // of row objects behind, and a row's object stays with its row.
    RowListModel big(200000);
    for (int i = 0; i < 200000; ++i)
        big.append(QString::number(i));
    big.publish();
    m_view->setModel(&big);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(m_view);
    auto *rowList = static_cast<RowListAccessible *>(list);
    QAccessibleTableInterface *table = list->tableInterface();
    QCOMPARE(table->rowCount(), 200000);
    for (int i = 0; i < table->rowCount(); ++i) {
        if (table->cellAt(i, 0)->text(QAccessible::Name) != QString::number(i))
            QFAIL(
                qPrintable(QStringLiteral("row %1 reads %2").arg(i).arg(table->cellAt(i, 0)->text(QAccessible::Name))));
    }
    QVERIFY2(rowList->rowInterfaceCount() <= RowListAccessible::kMaxRowInterfaces,
             qPrintable(QString::number(rowList->rowInterfaceCount())));

    QAccessibleInterface *row = table->cellAt(199990, 0);
    big.append(u"new");
    big.append(u"newer");
    big.publish(); // two rows give way at the top
    QCOMPARE(row->text(QAccessible::Name), u"199990");
    QCOMPARE(row->tableCellInterface()->rowIndex(), 199988);
    m_view->setModel(m_model);
}

void TestRowListView::childrenAreTheRowsNearThoseShown()
{
    // However long the list, a client asking for every child at once gets
    // the rows on screen and a margin either side; the table reaches the rest.
    RowListModel big(1000000);
    for (int i = 0; i < 1000000; ++i)
        big.append(QString::number(i));
    big.publish();
    m_view->setModel(&big);
    m_view->verticalScrollBar()->setValue(500000);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(m_view);
    const int margin = RowListAccessible::kChildMargin;
    QCOMPARE(list->childCount(), m_view->visibleRows() + 2 * margin);
    QCOMPARE(list->child(0)->text(QAccessible::Name), u"499900");
    QCOMPARE(list->child(margin)->rect(), list->tableInterface()->cellAt(500000, 0)->rect());
    QVERIFY(!list->child(margin)->rect().isEmpty());
    QCOMPARE(list->indexOfChild(list->child(margin + 1)), margin + 1);
    QCOMPARE(list->child(list->childCount()), nullptr);
    // A row far from the screen is reachable, but no child.
    QAccessibleInterface *far = list->tableInterface()->cellAt(10, 0);
    QCOMPARE(far->text(QAccessible::Name), u"10");
    QCOMPARE(list->indexOfChild(far), -1);
    QCOMPARE(list->tableInterface()->rowCount(), 1000000);

    // At the top and at the end, the margin stops at the list's ends.
    m_view->verticalScrollBar()->setValue(0);
    QCOMPARE(list->childCount(), m_view->visibleRows() + margin);
    QCOMPARE(list->child(0)->text(QAccessible::Name), u"0");
    m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
    QCOMPARE(list->child(list->childCount() - 1)->text(QAccessible::Name), u"999999");
    m_view->setModel(m_model);
}

void TestRowListView::rowObjectsInUseAreKept()
{
    RowListModel big(10000);
    for (int i = 0; i < 10000; ++i)
        big.append(QString::number(i));
    big.publish();
    m_view->setModel(&big);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(m_view);
    QAccessibleTableInterface *table = list->tableInterface();
    const int kept = RowListAccessible::kMaxRowInterfaces;

    // A row that a client keeps asking for stays while it walks the others:
    // the least recently asked for give way, not the oldest made.
    QAccessibleInterface *first = table->cellAt(0, 0);
    const QAccessible::Id firstId = QAccessible::uniqueId(first);
    for (int i = 1; i < 3 * kept; ++i) {
        table->cellAt(i, 0);
        QCOMPARE(table->cellAt(0, 0), first);
    }
    QCOMPARE(QAccessible::accessibleInterface(firstId), first);

    // A full cache, then one call that hands out as many rows as it holds:
    // every row object in the answer is alive and reads its own row.
    for (int i = 5000; i < 5000 + kept; ++i)
        table->cellAt(i, 0);
    m_view->selectRows(100, 100 + kept - 1);
    const QList<QAccessibleInterface *> cells = table->selectedCells();
    QCOMPARE(cells.size(), kept);
    for (int i = 0; i < cells.size(); ++i) {
        if (cells[i]->text(QAccessible::Name) != QString::number(100 + i))
            QFAIL(qPrintable(QStringLiteral("cell %1 reads %2").arg(i).arg(cells[i]->text(QAccessible::Name))));
    }
    // The next call brings the count back within bounds.
    table->cellAt(9999, 0);
    QVERIFY2(static_cast<RowListAccessible *>(list)->rowInterfaceCount() <= kept,
             qPrintable(QString::number(static_cast<RowListAccessible *>(list)->rowInterfaceCount())));
    m_view->setModel(m_model);
}

void TestRowListView::emptyListTakesSelectionCalls()
{
    // As a screen reader may call them on a list with no rows yet.
    QCOMPARE(m_view->rowCount(), 0);
    QAccessibleTableInterface *table = QAccessible::queryAccessibleInterface(m_view)->tableInterface();
    QVERIFY(!table->selectRow(0));
    m_view->selectRows(0, 5);
    m_view->selectAll();
    QVERIFY(m_view->selection().isEmpty());
    m_view->copy();
    QCOMPARE(QApplication::clipboard()->text(), QString());
}

void TestRowListView::oneAccessibilityEventPerPublish()
{
    // As a screen reader makes it: accessibility on, every update seen.
    QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
    if (!platform)
        QSKIP("this platform has no accessibility");
    platform->setActive(true);
    static QList<QAccessible::Event> events;
    events.clear();
    const auto previous = QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
        if (event->type() == QAccessible::TableModelChanged)
            events.append(event->type());
    });
    auto restore = qScopeGuard([&] {
        QAccessible::installUpdateHandler(previous);
        platform->setActive(false);
    });
    QAccessible::queryAccessibleInterface(m_view);

    // A burst: a thousand rows a publish, past the capacity so that rows
    // give way at the top in most of them.
    const int publishes = 20;
    for (int p = 0; p < publishes; ++p) {
        add(1000);
        QTRY_COMPARE(events.size(), p + 1);
    }
    QCoreApplication::processEvents();
    QCOMPARE(events.size(), publishes);
}

QTEST_MAIN(TestRowListView)
#include "tst_rowlistview.moc"
