#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

#include <list>

class RowListView;

// What a screen reader sees of a RowListView: a list (a table of one
// column, so that the selection is exposed too) of rows, each named by its
// text exactly; an empty row is named "blank", as screen readers say it.
// Its children are the rows on screen and kChildMargin rows either side, so
// that a client asking for all children at once gets an answer of bounded
// size however long the list; the table reaches every row by its index.
// Row objects are made only when asked for, and at most kMaxRowInterfaces
// are kept: a client that walks ten million rows leaves no more than that
// behind. The least recently asked for give way first, and never one handed
// out in the same call (one call may keep more for its length).
class RowListAccessible : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    static constexpr int kMaxRowInterfaces = 1024;
    // Rows above and below those on screen that are children too.
    static constexpr int kChildMargin = 100;
    // Lists of selected rows or cells handed out at once are cut at this size.
    static constexpr int kMaxListedSelection = 65536;

    explicit RowListAccessible(RowListView *view);
    ~RowListAccessible() override;

    RowListView *view() const;

    // QAccessibleInterface
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTableInterface
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface *> selectedCells() const override;
    QString columnDescription(int) const override { return QString(); }
    QString rowDescription(int) const override { return QString(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return selectedCellCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    int columnCount() const override { return 1; }
    int rowCount() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *event) override;

    // How many row interfaces are kept now (for tests).
    int rowInterfaceCount() const { return int(m_rows.size()); }

private:
    struct RowEntry
    {
        QAccessible::Id id = 0;
        std::list<qint64>::iterator recent; // its place in m_recent
        quint64 call = 0;                   // the call that last asked for it
    };

    // Begins a call that hands out row interfaces: those of earlier calls
    // may give way from now on.
    void beginCall() const { ++m_call; }
    // The first row that is a child.
    int firstChildRow() const;
    QAccessibleInterface *rowInterface(int index) const;
    void forget(qint64 number) const;

    // Keyed by the row's lasting number (row + rowsGivenWay()), so that a
    // row's interface stays with its row while older rows give way.
    mutable QHash<qint64, RowEntry> m_rows;
    mutable std::list<qint64> m_recent; // least recently asked for first
    mutable quint64 m_call = 0;
};
