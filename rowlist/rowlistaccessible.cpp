/*
 * Presents a RowListView to assistive technology as a list and as a one-column table, making row
 * interfaces only on request. List children cover the visible rows and a margin around them, while
 * table calls take row numbers of the whole list. Interfaces are cached under a lasting number,
 * the row plus rowsGivenWay(), so that one stays with its row while earlier rows give way. The
 * cache drops the least recently used first; callers of rowInterface() run beginCall() before it,
 * and entries stamped with the current m_call are spared.
 */
#include "rowlistaccessible.h"

#include "rowlistaccessibility.h"

#include "rowlistview.h"

#include <QAbstractItemModel>
#include <QScrollBar>

#include <iterator>

namespace {

// One row of the list, as a list item and a table cell.
class RowAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface
{
public:
    RowAccessible(RowListView *view, qint64 lastingNumber)
        : m_view(view)
        , m_number(lastingNumber)
    {
    }

    // Number 1005 is row 5 once 1000 rows have given way. The result turns negative when the row
    // itself has given way, which isValid() catches.
    int row() const { return m_view ? int(m_number - m_view->rowsGivenWay()) : -1; }

    // A client may hold this interface longer than the view lives; the QPointer is then null, so
    // it is tested before the view is used.
    bool isValid() const override { return m_view && row() >= 0 && row() < m_view->rowCount(); }
    // Rows have no QObject, so no object's destruction releases their interfaces:
    // RowListAccessible has to delete them by id.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value))
            return QString();
        // Exactly, whatever it holds; a row with nothing in it is "blank".
        const QString text = m_view->model()->index(row(), 0).data().toString();
        return text.isEmpty() && t == QAccessible::Name ? QStringLiteral("blank") : text;
    }
    void setText(QAccessible::Text, const QString &) override { }

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect local = m_view->visualRect(row());
        if (local.isEmpty())
            return QRect();
        // visualRect() is in viewport coordinates; accessibility clients expect screen
        // coordinates.
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        s.selected = m_view->isRowSelected(row());
        s.focused = m_view->hasFocus() && m_view->currentRow() == row();
        if (m_view->visualRect(row()).isEmpty()) {
            s.invisible = true;
            s.offscreen = true;
        }
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The result is a void pointer, so the cast must come first: it picks the table cell base,
        // whose address differs from that of the other base.
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface *>(this) : nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override { return isValid() && m_view->isRowSelected(row()); }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

private:
    QPointer<RowListView> m_view;
    qint64 m_number;
};

QAccessibleInterface *rowListFactory(const QString &className, QObject *object)
{
    // Qt tries the class names up the object's inheritance chain, so subclasses of RowListView get
    // here too. A null result leaves the object to other factories.
    if (className == QLatin1String("RowListView") && object && object->isWidgetType())
        return new RowListAccessible(static_cast<RowListView *>(object));
    return nullptr;
}

} // namespace

void installRowListAccessibility()
{
    // A local static is initialised once, so later calls install nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(rowListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

RowListAccessible::RowListAccessible(RowListView *view)
    : QAccessibleWidget(view, QAccessible::List)
{
}

RowListAccessible::~RowListAccessible()
{
    // Goes through the ids without changing m_rows; Qt's cache owns the interfaces and deletes
    // them.
    for (const RowEntry &entry : std::as_const(m_rows))
        QAccessible::deleteAccessibleInterface(entry.id);
}

RowListView *RowListAccessible::view() const
{
    return static_cast<RowListView *>(widget());
}

QAccessible::Role RowListAccessible::role() const
{
    return QAccessible::List;
}

QAccessible::State RowListAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.multiSelectable = true;
    s.extSelectable = true;
    return s;
}

int RowListAccessible::firstChildRow() const
{
    // The row that child 0 stands for. child(), childCount() and indexOfChild() all count from it,
    // so a child index means another row after scrolling.
    return qMax(0, view()->firstVisibleRow() - kChildMargin);
}

int RowListAccessible::childCount() const
{
    // The end is summed in 64 bits, so adding the visible rows and the margin cannot overflow an
    // int before it is cut to the row count.
    const int first = firstChildRow();
    const int end =
        int(qMin<qint64>(view()->rowCount(), qint64(view()->firstVisibleRow()) + view()->visibleRows() + kChildMargin));
    return qMax(0, end - first);
}

int RowListAccessible::rowCount() const
{
    return view()->rowCount();
}

QAccessibleInterface *RowListAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    beginCall();
    return rowInterface(firstChildRow() + index);
}

QAccessibleInterface *RowListAccessible::rowInterface(int index) const
{
    // index is a row of the whole list here, not a child index; child() converts before calling.
    if (index < 0 || index >= rowCount())
        return nullptr;
    const qint64 number = index + view()->rowsGivenWay();
    // splice() moves the node to the most recent end without invalidating iterators, so the one
    // stored in the entry still holds. The new stamp protects the entry for the rest of this call.
    if (const auto found = m_rows.find(number); found != m_rows.end()) {
        m_recent.splice(m_recent.end(), m_recent, found->recent);
        found->call = m_call;
        return QAccessible::accessibleInterface(found->id);
    }

    // Keep a bounded number: the least recently asked for give way first,
    // but none that this call handed out already.
    while (int(m_rows.size()) >= kMaxRowInterfaces && m_rows.constFind(m_recent.front())->call != m_call)
        forget(m_recent.front());
    // The cache may be over its bound here: when the oldest entry belongs to this call, so do
    // those after it, and none of them may go.
    auto *row = new RowAccessible(view(), number);
    m_recent.push_back(number);
    // Registering hands ownership to Qt's cache; the entry keeps the id, and the position in
    // m_recent that forget() erases.
    m_rows.insert(number, RowEntry{QAccessible::registerAccessibleInterface(row), std::prev(m_recent.end()), m_call});
    return row;
}

// Takes the number by value on purpose: callers pass m_recent.front(), which the erase below
// destroys while number is still needed.
void RowListAccessible::forget(qint64 number) const
{
    const auto found = m_rows.find(number);
    if (found == m_rows.end())
        return;
    m_recent.erase(found->recent);
    // Copied before remove() invalidates found. The entry is gone from both containers by the time
    // the interface is deleted, so no lookup can return a dying one.
    const QAccessible::Id id = found->id;
    m_rows.remove(number);
    QAccessible::deleteAccessibleInterface(id);
}

int RowListAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    // Role and parent together identify one of this list's own rows, which the static_cast below
    // depends on.
    if (!child || child->role() != QAccessible::ListItem || child->parent() != this)
        return -1;
    const auto *row = static_cast<const RowAccessible *>(child);
    if (!row->isValid())
        return -1;
    const int index = row->row() - firstChildRow();
    // A valid row outside the current window of children has no index, though its interface still
    // works.
    return index >= 0 && index < childCount() ? index : -1;
}

QAccessibleInterface *RowListAccessible::childAt(int x, int y) const
{
    const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
    if (!view()->viewport()->rect().contains(local))
        return nullptr;
    const int row = view()->rowAt(local.y());
    beginCall();
    return row >= 0 ? rowInterface(row) : nullptr;
}

QAccessibleInterface *RowListAccessible::focusChild() const
{
    if (!view()->hasFocus() || view()->currentRow() < 0)
        return nullptr;
    beginCall();
    return rowInterface(view()->currentRow());
}

void *RowListAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessibleInterface *RowListAccessible::cellAt(int row, int column) const
{
    beginCall();
    // row counts from the start of the list, so a cell can be reached without being a child at the
    // moment.
    return column == 0 ? rowInterface(row) : nullptr;
}

int RowListAccessible::selectedCellCount() const
{
    // Clamped, because the count may not fit the int that the interface returns.
    return int(qMin<qint64>(view()->selection().count(), std::numeric_limits<int>::max()));
}

QList<QAccessibleInterface *> RowListAccessible::selectedCells() const
{
    // One call: every interface in the list stays alive when it is returned.
    beginCall();
    QList<QAccessibleInterface *> cells;
    for (const int row : selectedRows()) {
        // Entries of the current call are never evicted, so without this stop a large selection
        // would grow the cache far past its bound.
        if (cells.size() == kMaxRowInterfaces)
            break;
        cells.append(rowInterface(row));
    }
    return cells;
}

QList<int> RowListAccessible::selectedRows() const
{
    // The selection is kept as ranges and written out row by row here. The cap bounds the work for
    // a huge selection, so the list can be shorter than selectedCellCount() says.
    QList<int> rows;
    for (const RowSelection::Range &range : view()->selection().ranges()) {
        for (int row = range.first; row <= range.last; ++row) {
            if (rows.size() == kMaxListedSelection)
                return rows;
            rows.append(row);
        }
    }
    return rows;
}

bool RowListAccessible::isRowSelected(int row) const
{
    return view()->isRowSelected(row);
}

bool RowListAccessible::selectRow(int row)
{
    if (row < 0 || row >= rowCount())
        return false;
    view()->selectRows(row, row);
    return true;
}

bool RowListAccessible::unselectRow(int row)
{
    if (row < 0 || row >= rowCount())
        return false;
    view()->deselectRows(row, row);
    return true;
}

void RowListAccessible::modelChange(QAccessibleTableModelChangeEvent *)
{
    // Rows keep their interfaces by their lasting numbers; those of rows that
    // gave way are of no use any more.
    const qint64 first = view()->rowsGivenWay();
    // One past the last lasting number. When 1000 rows given way become 1010 and 500 remain,
    // numbers 1010 to 1509 are kept and 1000 to 1009 go.
    const qint64 end = first + rowCount();
    for (auto it = m_recent.begin(); it != m_recent.end();) {
        // Steps on before forget() erases this node; a list erase leaves iterators to other nodes
        // valid.
        const qint64 number = *it++;
        if (number < first || number >= end)
            forget(number);
    }
}
