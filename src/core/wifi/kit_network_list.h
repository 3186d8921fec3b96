#pragma once
// The rows of the network choice list: one row per kit network that the scan
// (wifi/kit_wifi.h, CheckWifiAndScan) found, in the order the WLAN service listed
// them. The list control of the network choice page shows this model: the SSID
// text in white at x = 60 and, at x = 5, the 32x32 signal icon whose resource id
// the row carries. Lives on the UI thread.
#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <vector>

namespace qv {

// Icon resource ids (type "ICON", 32x32: one, two or three arcs over a dot).
constexpr int kIconSignalWeak = 153;    // quality < 35
constexpr int kIconSignalMedium = 154;  // 35 <= quality < 68
constexpr int kIconSignalStrong = 155;  // quality >= 68

struct KitNetworkRow {
    QString text;         // the SSID text (SsidToText): what the row shows
    int iconId = 0;       // kIconSignalWeak, kIconSignalMedium or kIconSignalStrong
    uint32_t quality = 0; // the signal quality (0..100) the icon was chosen from
};

// The list's rows. Qt::DisplayRole gives the text, IconIdRole the icon id,
// QualityRole the quality. The store grows as needed: a scan never drops a kit
// network because the list is "full".
class KitNetworkListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IconIdRole = Qt::UserRole + 1, QualityRole };

    explicit KitNetworkListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Empties the list; the next AddRow fills row 0 again.
    void ResetRows();
    // Appends a row at the end of the list, whatever its text.
    void AddRow(const KitNetworkRow &row);

    // Rows stored since the last reset.
    int RowCount() const { return int(m_rows.size()); }
    const KitNetworkRow &row(int index) const { return m_rows.at(size_t(index)); }
    const std::vector<KitNetworkRow> &rows() const { return m_rows; }

private:
    std::vector<KitNetworkRow> m_rows;
};

} // namespace qv
