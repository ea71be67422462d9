#pragma once

#include "rowselection.h"
#include "statictextcache.h"

#include <QAbstractScrollArea>
#include <QPointer>

class QAbstractItemModel;
class QHelpEvent;
class QMenu;

// A one-column list of text rows of a fixed height, over any model. It keeps
// no state per row, so inserting or removing millions of rows costs the same
// as a few: only the rows on screen are ever read or painted, and of each
// only the start that fits on a line. The selection is a set of ranges.
//
// The list stays where the operator put it; while it shows its last row, it
// follows new rows as they come. Rows that give way at the top take the view
// and the selection with them, so the rows on screen do not jump.
//
// Keys: arrows, Page Up/Down, Home and End move the current row (with Shift
// they extend the selection); Ctrl+A selects all; Ctrl+C copies the selected
// rows. Click selects a row, Shift+click a range, Ctrl+click adds or removes
// one; the context menu offers Copy and Select All. A row too long for the
// list shows its whole text in a tooltip. Screen readers read it through its
// own accessibility interface (rowlistaccessible.h).
class RowListView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // Copy takes at most this many rows, or this many characters, at once.
    static constexpr qint64 kMaxCopiedRows = 1'000'000;
    static constexpr qint64 kMaxCopiedCharacters = qint64(64) * 1024 * 1024;
    // A tooltip shows at most this many characters of a row.
    static constexpr int kMaxToolTipCharacters = 2000;
    static constexpr int kToolTipLineLength = 100;

    explicit RowListView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model);
    QAbstractItemModel *model() const { return m_model; }

    int rowHeight() const;
    int rowCount() const;
    int currentRow() const { return m_current; }
    int firstVisibleRow() const;
    // How many rows the list shows at once.
    int visibleRows() const;
    // Where a row is on screen, in viewport coordinates; empty when it is not shown.
    QRect visualRect(int row) const;
    int rowAt(int y) const;

    const RowSelection &selection() const { return m_selection; }
    bool isRowSelected(int row) const { return m_selection.contains(row); }
    void selectRows(int first, int last);
    void deselectRows(int first, int last);
    void selectAll();
    void clearSelection();
    // The selected rows in list order, joined by "\n"; false when they were
    // more than kMaxCopiedRows or kMaxCopiedCharacters and only the first were taken.
    bool selectedText(QString &text, qint64 *taken = nullptr) const;
    void copy();

    // How many rows have given way at the top since the model was set: a row
    // keeps the number row + rowsGivenWay() for as long as it is in the list.
    qint64 rowsGivenWay() const { return m_rowsGivenWay; }

signals:
    // Copy took only the first rows of a very large selection.
    void copyCut(qint64 copied, qint64 selected);
    // Copy put this many rows on the clipboard.
    void copied(qint64 rows);
    // Shift with a key or a click, or Select All, made the selection this many rows.
    void selectionExtended(qint64 rows);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Space between a row's text and the list's sides, in pixels.
    static constexpr int kTextMargin = 3;

    // Where a row would be, in viewport coordinates, shown or not.
    QRect rowRect(int row) const;
    bool showsLastRow() const;
    QString leadingText(int row) const;
    void updateRange();
    void setCurrent(int row, Qt::KeyboardModifiers modifiers);
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void modelReset();
    void announceModelChange();
    void announceCurrent();
    bool showRowToolTip(QHelpEvent *event);

    QPointer<QAbstractItemModel> m_model;
    int m_current = -1;
    int m_anchor = -1;
    RowSelection m_selection;
    qint64 m_rowsGivenWay = 0;
    QMenu *m_menu = nullptr;
    StaticTextCache m_texts;   // rows as painted, for the next paint
    int m_widestCharacter = 0; // of the font, in pixels; 0: not known yet
    // Changes since the last accessibility event, sent once per model update.
    bool m_changeAnnounced = true;
    int m_insertedFirst = -1;
    int m_insertedLast = -1;
    bool m_removedSinceAnnounced = false;
};
