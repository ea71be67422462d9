#pragma once

#include "rowroles.h"
#include "rowstore.h"

#include <QAbstractListModel>

// List model over a RowStore, with RowRoles::LeadingText. Rows are added to the store at any rate
// and shown to views only when publish() is called, in one insert (and one
// removal of the rows that gave way), so a flood costs the views one update
// per publish instead of one per row.
class RowListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit RowListModel(qint64 capacity = RowStore::kDefaultCapacity,
                          qint64 byteBudget = RowStore::kDefaultByteBudget, QObject *parent = nullptr);

    void append(QStringView row) { m_store.append(row); }
    void append(QLatin1String row) { m_store.append(row); }
    void appendRows(QByteArrayView bytes, const std::vector<std::uint32_t> &ends) { m_store.appendRows(bytes, ends); }
    void adoptRows(QByteArray &bytes, std::vector<std::uint32_t> &ends) { m_store.adoptRows(bytes, ends); }
    void publish();
    bool hasUnpublished() const;

    const RowStore &store() const { return m_store; }
    // Every row ever shown, those that gave way since included.
    qint64 rowsEverShown() const { return m_shownEnd; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    RowStore m_store;
    qint64 m_shownBegin = 0;
    qint64 m_shownEnd = 0;
};
