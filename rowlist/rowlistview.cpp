/*
 * Shows the rows of a list model as one-line strips of equal height, with selection, copying, tool
 * tips and events for screen readers. The vertical scroll bar counts rows rather than pixels, so
 * its value is the first row shown, and painting, hit testing and following the end start from it.
 * Model signals adjust the current row, the anchor, the selection and the scroll range, then
 * schedule one accessibility event for the whole burst. Keys and mouse presses go through
 * setCurrent(), which changes the selection, scrolls and announces. A font change must drop the
 * cached text layouts and character width that painting relies on.
 */
#include "rowlistview.h"

#include "rowlistaccessibility.h"
#include "rowroles.h"
#include "rowtext.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QToolTip>
#include <QtMath>

namespace {

// The widest advance of any character a row can hold (rows are Latin-1),
// rounded up: a row of n characters is never wider than n times it.
int widestLatin1Advance(const QFont &font)
{
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    // Measures 224 characters, which is why paintEvent() keeps the result until the font changes.
    for (char16_t c = 0x20; c <= 0xFF; ++c)
        widest = qMax(widest, metrics.horizontalAdvance(QChar(c)));
    // Rounded up so that the product with a row's length errs on the wide side: 7.2 counts as 8.
    // At least 1, because 0 means "not measured yet" in m_widestCharacter.
    return qMax(1, qCeil(widest));
}

} // namespace

RowListView::RowListView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_menu(new QMenu(this))
{
    installRowListAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    // Rows are elided to the viewport's width, so there is nothing to scroll to sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // One step is one row: the bar's value is a row index, not a pixel offset.
    verticalScrollBar()->setSingleStep(1);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));

    m_menu->setObjectName(QStringLiteral("rowListMenu"));
    QAction *copyAction = m_menu->addAction(tr("&Copy"), this, &RowListView::copy);
    // keyPressEvent() handles the same key itself while the view has the focus.
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setObjectName(QStringLiteral("copyAction"));
    QAction *selectAllAction = m_menu->addAction(tr("Select &All"), this, &RowListView::selectAll);
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setObjectName(QStringLiteral("selectAllAction"));
}

// Null is accepted and leaves an empty view, since rowCount() is then 0. The view does not take
// ownership of the model here.
void RowListView::setModel(QAbstractItemModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (model) {
        // The parent index is ignored: the model is read as a flat list, by row in column 0.
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) { rowsInserted(first, last); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) { rowsRemoved(first, last); });
        connect(model, &QAbstractItemModel::modelReset, this, &RowListView::modelReset);
        connect(model, &QAbstractItemModel::dataChanged, viewport(), qOverload<>(&QWidget::update));
    }
    modelReset(); // a new model: everything changed
}

int RowListView::rowHeight() const
{
    return fontMetrics().height() + 2;
}

int RowListView::rowCount() const
{
    return m_model ? m_model->rowCount() : 0;
}

// Counts whole rows: a viewport 105 pixels high with rows of 20 gives 5, and the sixth, cut one is
// left to paintEvent(). At least 1, so that paging moves and the scroll range stays sensible in a
// very low view.
int RowListView::visibleRows() const
{
    return qMax(1, viewport()->height() / rowHeight());
}

int RowListView::firstVisibleRow() const
{
    return verticalScrollBar()->value();
}

// Relative to the viewport, and not clipped: a row scrolled off gets a rectangle outside it.
// visualRect() gives an empty one instead.
QRect RowListView::rowRect(int row) const
{
    return QRect(0, (row - firstVisibleRow()) * rowHeight(), viewport()->width(), rowHeight());
}

QRect RowListView::visualRect(int row) const
{
    if (row < firstVisibleRow() || row >= rowCount())
        return QRect();
    const QRect rect = rowRect(row);
    return rect.intersects(viewport()->rect()) ? rect : QRect();
}

int RowListView::rowAt(int y) const
{
    // Without this, division towards zero would take -5 / 20 as 0 and report the first visible
    // row.
    if (y < 0)
        return -1;
    const int row = firstVisibleRow() + y / rowHeight();
    return row < rowCount() ? row : -1;
}

bool RowListView::showsLastRow() const
{
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void RowListView::updateRange()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(visibleRows());
    // With 100 rows of which 20 fit, the values run from 0 to 80, and at 80 the last row is at the
    // bottom. The bar pulls its value into the new range by itself, so callers that need the old
    // value read it first.
    bar->setRange(0, qMax(0, rowCount() - visibleRows()));
}

// The current row, anchor and selection keep their indexes, which suits rows added at the end.
void RowListView::rowsInserted(int first, int last)
{
    // Asked before the range grows, while the maximum is still the old one. At 80 of 80, five more
    // rows make the maximum 85 and the view moves there; a reader at 60 stays at 60.
    const bool follow = showsLastRow();
    updateRange();
    if (follow)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
    // Inserts that come before the event is sent merge into one span: 100 to 104 and then 105 to
    // 109 are told as 100 to 109.
    m_insertedFirst = m_insertedFirst < 0 ? first : qMin(m_insertedFirst, first);
    m_insertedLast = qMax(m_insertedLast, last);
    announceModelChange();
}

void RowListView::rowsRemoved(int first, int last)
{
    const int removed = last - first + 1;
    // Read before updateRange(), which may already pull the value down. With the top at 50,
    // removing rows 0 to 9 gives 40 and the same rows stay; removing 0 to 59 takes the top row
    // too, and gives 0.
    int top = verticalScrollBar()->value();
    if (last < top) // rows above the view left: keep the same rows on screen
        top -= removed;
    else if (first <= top)
        top = first;
    // With rows 0 to 9 removed, a current row of 12 becomes 2, and one of 4 becomes -1, none. With
    // no anchor, the next Shift selection starts afresh in setCurrent().
    for (int *row : {&m_current, &m_anchor}) {
        if (*row > last)
            *row -= removed;
        else if (*row >= first)
            *row = -1;
    }
    m_selection.removeRows(first, last);
    // Keeps row + m_rowsGivenWay constant for a row that stays: row 5 becomes row 2 once three
    // rows above have left, and 2 + 3 is still 5. Removals further down do not count.
    if (first == 0)
        m_rowsGivenWay += removed;
    updateRange();
    verticalScrollBar()->setValue(top);
    viewport()->update();
    m_removedSinceAnnounced = true;
    announceModelChange();
}

void RowListView::modelReset()
{
    m_current = -1;
    m_anchor = -1;
    m_selection.clear();
    m_rowsGivenWay = 0;
    updateRange();
    viewport()->update();
    m_removedSinceAnnounced = true;
    announceModelChange();
}

void RowListView::announceModelChange()
{
    // A publish of the model may remove rows at the top and insert rows at
    // the end: a screen reader hears of both in one event, after both.
    if (!m_changeAnnounced)
        return;
    // False while an event is pending, so further changes join it instead of starting another
    // timer.
    m_changeAnnounced = false;
    // Runs once control is back in the event loop, and not at all if the view is destroyed before
    // then, as the view is the timer's context.
    QTimer::singleShot(0, this, [this] {
        m_changeAnnounced = true;
        const bool removed = m_removedSinceAnnounced;
        const int first = m_insertedFirst;
        const int last = m_insertedLast;
        // Cleared even when no screen reader is active, so that a later event does not report
        // changes from this burst.
        m_removedSinceAnnounced = false;
        m_insertedFirst = m_insertedLast = -1;
        if (!QAccessible::isActive())
            return;
        // A removal outweighs inserts: row numbers have shifted, so removing 0 to 9 and adding 990
        // to 999 is told as one reset.
        if (removed) {
            QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
            QAccessible::updateAccessibility(&event);
        } else if (first >= 0) {
            QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::RowsInserted);
            event.setFirstRow(first);
            event.setLastRow(last);
            event.setFirstColumn(0);
            event.setLastColumn(0);
            QAccessible::updateAccessibility(&event);
        }
    });
}

void RowListView::announceCurrent()
{
    if (m_current < 0 || !hasFocus() || !QAccessible::isActive())
        return;
    // The row's own object: the list's children are only the rows near those shown.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(this);
    QAccessibleInterface *row = list && list->tableInterface() ? list->tableInterface()->cellAt(m_current, 0) : nullptr;
    if (!row)
        return;
    QAccessibleEvent focus(row, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
    QAccessibleEvent selection(this, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&selection);
}

// Leaves the current row and the anchor alone and emits no signal. Ends outside the list are
// pulled to its first or last row.
void RowListView::selectRows(int first, int last)
{
    const int count = rowCount();
    if (count == 0)
        return;
    m_selection.select(qBound(0, first, count - 1), qBound(0, last, count - 1));
    viewport()->update();
}

void RowListView::deselectRows(int first, int last)
{
    m_selection.deselect(first, last);
    viewport()->update();
}

void RowListView::selectAll()
{
    if (rowCount() == 0)
        return;
    m_selection.clear();
    m_selection.select(0, rowCount() - 1);
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::SelectionWithin);
        QAccessible::updateAccessibility(&event);
    }
    emit selectionExtended(m_selection.count());
}

void RowListView::clearSelection()
{
    m_selection.clear();
    viewport()->update();
}

// Moves the current row, selects by the modifiers and scrolls just far enough to show it. Shift
// selects from the anchor, which stays: with the anchor at 5, row 9 gives 5 to 9, and row 2 then
// gives 2 to 5. Ctrl toggles the row and moves the anchor there; without either, the row becomes
// the whole selection. Shift wins over Ctrl when there is an anchor.
void RowListView::setCurrent(int row, Qt::KeyboardModifiers modifiers)
{
    const int count = rowCount();
    if (count == 0)
        return;
    // Callers may pass rows outside the list: Up with no current row asks for -2 and gets 0, Page
    // Down at the end gets the last row.
    m_current = qBound(0, row, count - 1);
    const bool extended = (modifiers & Qt::ShiftModifier) && m_anchor >= 0;
    if (extended) {
        m_selection.clear();
        m_selection.select(m_anchor, m_current);
    } else if (modifiers & Qt::ControlModifier) {
        m_selection.toggle(m_current);
        m_anchor = m_current;
    } else {
        m_selection.clear();
        m_selection.select(m_current, m_current);
        m_anchor = m_current;
    }
    QScrollBar *bar = verticalScrollBar();
    // With 20 rows fitting and the top at 0, row 20 moves the top to 1, so that it becomes the
    // lowest whole row.
    if (m_current < bar->value())
        bar->setValue(m_current);
    else if (m_current >= bar->value() + visibleRows())
        bar->setValue(m_current - visibleRows() + 1);
    viewport()->update();
    announceCurrent();
    if (extended)
        emit selectionExtended(m_selection.count());
}

// False when the text was cut at the row or character limit. Without a model the text is empty,
// the result true, and taken is not written.
bool RowListView::selectedText(QString &text, qint64 *taken) const
{
    if (!m_model) {
        text.clear();
        return true;
    }
    return RowText::join(*m_model, m_selection, kMaxCopiedRows, kMaxCopiedCharacters, text, taken);
}

void RowListView::copy()
{
    if (!m_model)
        return;
    // With nothing selected, the current row is copied; the selection stays as it is.
    RowSelection currentOnly;
    if (m_selection.isEmpty() && m_current >= 0)
        currentOnly.select(m_current, m_current);
    const RowSelection &chosen = m_selection.isEmpty() ? currentOnly : m_selection;
    QString text;
    qint64 taken = 0;
    const bool whole = RowText::join(*m_model, chosen, kMaxCopiedRows, kMaxCopiedCharacters, text, &taken);
    QApplication::clipboard()->setText(text);
    if (!whole)
        emit copyCut(taken, chosen.count());
    else if (!chosen.isEmpty())
        emit copied(chosen.count());
}

void RowListView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const int first = firstVisibleRow();
    // One row more than fit whole, for the one cut by the lower edge. Without a model the row
    // count is 0 and the loop does not run, so leadingText() is not reached.
    const int end = qMin(rowCount(), first + viewport()->height() / rowHeight() + 1);
    const bool focused = hasFocus();
    const QFontMetrics metrics = fontMetrics();
    if (m_widestCharacter == 0)
        m_widestCharacter = widestLatin1Advance(font());
    for (int row = first; row < end; ++row) {
        const QRect rect = rowRect(row);
        const bool selected = m_selection.contains(row);
        if (selected)
            painter.fillRect(rect, palette().brush(focused ? QPalette::Highlight : QPalette::Midlight));
        painter.setPen(palette().color(selected && focused ? QPalette::HighlightedText : QPalette::Text));
        const QRect textRect = rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
        const QString text = leadingText(row);
        // A row too short to reach the edge even in its font's widest
        // character is drawn as it is, from its layout of an earlier paint
        // where there is one.
        const QPoint topLeft(textRect.left(), textRect.top() + (textRect.height() - metrics.height()) / 2);
        // With a widest character of 12 and 500 pixels of room, 40 characters (480) take the quick
        // way and 42 (504) are measured. The test may send a row that would fit to elidedText(),
        // which returns it unchanged, but does not let one that is too wide through.
        if (qint64(text.size()) * m_widestCharacter <= textRect.width()) {
            painter.drawStaticText(topLeft, m_texts.text(text));
        } else {
            // drawText() places the baseline at the point and drawStaticText() the top left
            // corner, so the ascent is added to keep both kinds of row level.
            painter.drawText(QPoint(topLeft.x(), topLeft.y() + metrics.ascent()),
                             metrics.elidedText(text, Qt::ElideRight, textRect.width(), Qt::TextSingleLine));
        }
    }
    if (focused) {
        // Where the keyboard is: the current row, or the whole list before there is one.
        QStyleOptionFocusRect option;
        option.initFrom(this);
        // The frame also goes round the whole list while the current row is scrolled out of sight.
        option.rect =
            m_current >= first && m_current < end ? rowRect(m_current) : viewport()->rect().adjusted(1, 1, -1, -1);
        option.backgroundColor = palette().color(QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

// Needs a model, which callers make sure of. A model without the LeadingText role is served too,
// by cutting its display text.
QString RowListView::leadingText(int row) const
{
    // Only the start of a row can show on one line, so only the start is
    // laid out: a row of 65,000 characters paints as fast as a short one.
    const QModelIndex index = m_model->index(row, 0);
    const QVariant leading = index.data(RowRoles::LeadingText);
    QString text = leading.isValid() ? leading.toString() : index.data().toString();
    text.truncate(RowRoles::kLeadingLength);
    return text;
}

bool RowListView::showRowToolTip(QHelpEvent *event)
{
    const int row = rowAt(event->pos().y());
    if (row < 0) {
        QToolTip::hideText();
        return true;
    }
    const QString leading = leadingText(row);
    const int room = viewport()->width() - 2 * kTextMargin;
    const QModelIndex index = m_model->index(row, 0);
    // A text of exactly kLeadingLength may be the start of a longer row, so it does not count as
    // shown whole even if it fits.
    if (leading.size() < RowRoles::kLeadingLength && fontMetrics().horizontalAdvance(leading) <= room) {
        QToolTip::hideText(); // it shows whole already
        return true;
    }
    const QString wrapped = RowText::toolTip(index.data().toString(), kMaxToolTipCharacters, kToolTipLineLength);
    QToolTip::showText(event->globalPos(), wrapped, viewport(), visualRect(row));
    return true;
}

bool RowListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && m_model)
        return showRowToolTip(static_cast<QHelpEvent *>(event));
    return QAbstractScrollArea::viewportEvent(event);
}

// The height decides how many rows fit: with 100 rows, going from 20 to 30 visible lowers the
// maximum from 80 to 70, and a view at the end moves up with it.
void RowListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
}

void RowListView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const int page = visibleRows();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    switch (event->key()) {
    case Qt::Key_Up: setCurrent(m_current - 1, modifiers); break;
    case Qt::Key_Down: setCurrent(m_current + 1, modifiers); break;
    case Qt::Key_PageUp: setCurrent(m_current - page, modifiers); break;
    case Qt::Key_PageDown: setCurrent(m_current + page, modifiers); break;
    case Qt::Key_Home: setCurrent(0, modifiers); break;
    case Qt::Key_End: setCurrent(rowCount() - 1, modifiers); break;
    case Qt::Key_Space:
        if (m_current >= 0 && (modifiers & Qt::ControlModifier)) {
            // Ctrl alone is passed on, so that Ctrl+Shift+Space toggles the row as well instead of
            // extending from the anchor.
            setCurrent(m_current, Qt::ControlModifier);
            break;
        }
        Q_FALLTHROUGH();
    // Returns before accept() below, leaving it to the base class whether the key is taken or goes
    // on to the parent.
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    event->accept();
}

void RowListView::mousePressEvent(QMouseEvent *event)
{
    const int row = rowAt(int(event->position().y()));
    // A right click on a selected row keeps the selection, so that Copy in the menu takes all of
    // it; on another row it selects that row first. Below the last row nothing changes.
    if (row >= 0 && (event->button() == Qt::LeftButton || !m_selection.contains(row)))
        setCurrent(row, event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
    event->accept();
}

void RowListView::contextMenuEvent(QContextMenuEvent *event)
{
    m_menu->popup(event->globalPos());
}

void RowListView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Selection colours and the focus frame depend on the focus.
    viewport()->update();
    announceCurrent();
}

void RowListView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void RowListView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Layouts and width belong to the old font; 0 makes the next paint measure again. The row
        // height changes too, and with it how many rows fit.
        m_texts.clear();
        m_widestCharacter = 0;
        updateRange();
    }
}
