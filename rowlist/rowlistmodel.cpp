/*
 * Keeps two row ranges apart: what the store holds, which append() changes at once, and
 * m_shownBegin up to m_shownEnd, which views see and only publish() moves. Both use the store's
 * lasting row numbers, so index row 0 stands for store row m_shownBegin. data() reads the store
 * live, so a row can leave it before publish() tells the views.
 */
#include "rowlistmodel.h"

RowListModel::RowListModel(qint64 capacity, qint64 byteBudget, QObject *parent)
    : QAbstractListModel(parent)
    , m_store(capacity, byteBudget)
{
}

bool RowListModel::hasUnpublished() const
{
    return m_store.firstRow() != m_shownBegin || m_store.endRow() != m_shownEnd;
}

// With rows 0 to 99 shown and the store at 150 to 399, 100 rows are removed, both ends jump to
// 150, and 250 rows are inserted.
void RowListModel::publish()
{
    const qint64 first = m_store.firstRow();
    if (first > m_shownBegin) {
        const qint64 gone = qMin(first, m_shownEnd) - m_shownBegin;
        if (gone > 0) {
            beginRemoveRows(QModelIndex(), 0, int(gone - 1));
            m_shownBegin += gone;
            endRemoveRows();
        }
        // Rows that gave way before they were ever shown.
        if (first > m_shownEnd)
            m_shownBegin = m_shownEnd = first;
    }
    const qint64 end = m_store.endRow();
    if (end > m_shownEnd) {
        const int from = int(m_shownEnd - m_shownBegin);
        beginInsertRows(QModelIndex(), from, int(from + (end - m_shownEnd) - 1));
        m_shownEnd = end;
        endInsertRows();
    }
}

int RowListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shownEnd - m_shownBegin);
}

QVariant RowListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0)
        return QVariant();
    // A row that gave way but whose removal is not yet published reads empty.
    if (role == RowRoles::LeadingText)
        return m_store.row(m_shownBegin + index.row(), RowRoles::kLeadingLength);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole)
        return QVariant();
    return m_store.row(m_shownBegin + index.row());
}
