#pragma once

#include <QAbstractScrollArea>
#include <QPointer>

class QAbstractItemModel;

// A one-column list of text rows of a fixed height, over any model. It keeps
// no state per row, so inserting or removing millions of rows costs the same
// as a few: only the rows on screen are ever read or painted, and of each
// only the start that fits on a line.
//
// The list stays where the operator put it; while it shows its last row, it
// follows new rows as they come. Rows that give way at the top take the view
// with them, so the rows on screen do not jump. Arrow keys, Page Up/Down,
// Home and End move the current row; Ctrl+C copies it.
class RowListView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit RowListView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model);
    QAbstractItemModel *model() const { return m_model; }

    int rowHeight() const;
    int currentRow() const { return m_current; }
    int firstVisibleRow() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int rowCount() const;
    int visibleRows() const;
    QString leadingText(int row) const;
    bool showsLastRow() const;
    void updateRange();
    void setCurrent(int row);
    void rowsInserted();
    void rowsRemoved(int first, int last);

    QPointer<QAbstractItemModel> m_model;
    int m_current = -1;
};
