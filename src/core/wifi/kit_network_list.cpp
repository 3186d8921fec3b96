/*
 * Holds the rows of a flat Qt list model in a vector. Rows change through ResetRows and AddRow,
 * whose begin and end calls keep attached views in step with the store.
 */
#include "core/wifi/kit_network_list.h"

namespace qv {

KitNetworkListModel::KitNetworkListModel(QObject *parent) : QAbstractListModel(parent) {}

int KitNetworkListModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, so a valid parent has to report 0.
    return parent.isValid() ? 0 : RowCount();
}

QVariant KitNetworkListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= RowCount())
        return {};
    const KitNetworkRow &r = row(index.row());
    switch (role) {
    case Qt::DisplayRole: return r.text;
    case IconIdRole: return r.iconId;
    case QualityRole: return r.quality;
    default: return {};
    }
}

QHash<int, QByteArray> KitNetworkListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IconIdRole, "iconId");
    names.insert(QualityRole, "quality");
    return names;
}

void KitNetworkListModel::ResetRows()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void KitNetworkListModel::AddRow(const KitNetworkRow &row)
{
    // First and last new index are both the old count: with 3 rows stored, the new one becomes row
    // 3.
    const int at = RowCount();
    beginInsertRows({}, at, at);
    m_rows.push_back(row);
    endInsertRows();
}

} // namespace qv
