/*
 * Paints equal-height rows straight from a model, using the scroll bar's value as the number of
 * the top row. Inserted or removed rows and model resets lead to updateRange(), which refits the
 * bar to the row count, and a change of the bar's value repaints the viewport. The row handlers
 * also correct that value, so that the view follows new rows or holds its place. Keys and mouse go
 * through setCurrent(), which bounds the current row and scrolls it into view.
 */
#include "rowlistview.h"

#include "rowlistmodel.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

RowListView::RowListView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    // paintEvent() fills only the current row; the rest of the background comes from this
    // automatic fill.
    viewport()->setAutoFillBackground(true);
    // The bar counts rows, not pixels, so one step is one row.
    verticalScrollBar()->setSingleStep(1);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

void RowListView::setModel(QAbstractItemModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    // A row number means nothing in another model, so no row is current until one is chosen.
    m_current = -1;
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &RowListView::rowsInserted);
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int last) { rowsRemoved(first, last); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            m_current = -1;
            updateRange();
            viewport()->update();
        });
        connect(model, &QAbstractItemModel::dataChanged, viewport(), qOverload<>(&QWidget::update));
    }
    updateRange();
    viewport()->update();
}

int RowListView::rowHeight() const
{
    return fontMetrics().height() + 2;
}

// m_model is a QPointer and turns null when the model is destroyed; the list then counts as empty.
int RowListView::rowCount() const
{
    return m_model ? m_model->rowCount() : 0;
}

// Counts whole rows only, and at least one, so that paging still moves in a viewport lower than a
// row.
int RowListView::visibleRows() const
{
    return qMax(1, viewport()->height() / rowHeight());
}

int RowListView::firstVisibleRow() const
{
    return verticalScrollBar()->value();
}

// Also true when all rows fit, as value and maximum are then both 0; a list that starts empty
// therefore follows its new rows.
bool RowListView::showsLastRow() const
{
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void RowListView::updateRange()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(visibleRows());
    // The maximum is the top row that puts the last row at the bottom: 100 rows with 5 visible
    // give 95.
    bar->setRange(0, qMax(0, rowCount() - visibleRows()));
}

void RowListView::rowsInserted()
{
    // Asked before updateRange() raises the maximum; afterwards a view at the old end would no
    // longer seem to be there.
    const bool follow = showsLastRow();
    updateRange();
    if (follow)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

void RowListView::rowsRemoved(int first, int last)
{
    const int removed = last - first + 1;
    // Read before updateRange(), which may lower the value by itself when the range shrinks.
    int top = verticalScrollBar()->value();
    if (last < top) // rows above the view left: keep the same rows on screen
        top -= removed;
    else if (first <= top)
        top = first;
    // The current row keeps to its text: with rows 0 to 9 removed, current row 50 becomes 40,
    // while a current row among those removed is cleared.
    if (m_current > last)
        m_current -= removed;
    else if (m_current >= first)
        m_current = -1;
    updateRange();
    // The range is already the new one here, so a top past the end is held at the maximum.
    verticalScrollBar()->setValue(top);
    viewport()->update();
}

void RowListView::setCurrent(int row)
{
    const int count = rowCount();
    if (count == 0)
        return;
    // Key handlers may pass numbers outside the list; with no current row (-1), Down gives 0 and
    // Up gives -2, which also ends at 0.
    m_current = qBound(0, row, count - 1);
    QScrollBar *bar = verticalScrollBar();
    if (m_current < bar->value())
        bar->setValue(m_current);
    else if (m_current >= bar->value() + visibleRows())
        bar->setValue(m_current - visibleRows() + 1);
    viewport()->update();
}

void RowListView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const int height = rowHeight();
    const int first = firstVisibleRow();
    // One row more than fits whole, for the part of a row at the bottom edge. Without a model the
    // row count is 0, so leadingText() is not reached.
    const int end = qMin(rowCount(), first + viewport()->height() / height + 1);
    const int width = viewport()->width();
    for (int row = first; row < end; ++row) {
        const QRect rect(0, (row - first) * height, width, height);
        const bool current = row == m_current;
        if (current)
            painter.fillRect(rect, palette().brush(hasFocus() ? QPalette::Highlight : QPalette::Midlight));
        painter.setPen(palette().color(current && hasFocus() ? QPalette::HighlightedText : QPalette::Text));
        const QRect textRect = rect.adjusted(3, 0, -3, 0);
        const QString text = leadingText(row);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         fontMetrics().elidedText(text, Qt::ElideRight, textRect.width(), Qt::TextSingleLine));
    }
}

QString RowListView::leadingText(int row) const
{
    // Only the start of a row can show on one line, so only the start is
    // laid out: a row of 65,000 characters paints as fast as a short one.
    const QModelIndex index = m_model->index(row, 0);
    // A model that does not answer this role returns an invalid value; its full display text is
    // then fetched and cut below.
    const QVariant leading = index.data(RowListModel::LeadingTextRole);
    QString text = leading.isValid() ? leading.toString() : index.data().toString();
    text.truncate(RowListModel::kLeadingLength);
    return text;
}

void RowListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
}

void RowListView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        // Copies the whole display text, not the shortened text that is painted.
        if (m_model && m_current >= 0)
            QApplication::clipboard()->setText(m_model->index(m_current, 0).data().toString());
        return;
    }
    const int page = visibleRows();
    switch (event->key()) {
    case Qt::Key_Up: setCurrent(m_current - 1); break;
    case Qt::Key_Down: setCurrent(m_current + 1); break;
    case Qt::Key_PageUp: setCurrent(m_current - page); break;
    case Qt::Key_PageDown: setCurrent(m_current + page); break;
    case Qt::Key_Home: setCurrent(0); break;
    case Qt::Key_End: setCurrent(rowCount() - 1); break;
    // Keys not handled here go to the base class, and the return skips the accept() below.
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    event->accept();
}

void RowListView::mousePressEvent(QMouseEvent *event)
{
    const int row = firstVisibleRow() + int(event->position().y()) / rowHeight();
    // A click in the empty space below the last row leaves the current row as it is.
    if (row < rowCount())
        setCurrent(row);
    QAbstractScrollArea::mousePressEvent(event);
}

void RowListView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    // Row height comes from the font, so a new font changes how many rows fit.
    if (event->type() == QEvent::FontChange)
        updateRange();
}
