#pragma once
// The device list of the device page: a table that draws its rows, header and frame
// itself to match the dark pages (page colour, white text and grid, a white rounded
// frame), with an animated busy icon beside the status text of the first two rows
// while those units are being upgraded. It holds no device data: it shows a model.
#include <QPixmap>
#include <QTableView>
#include <QTimer>

#include <array>

namespace qv {

class CDrawListCtrl : public QTableView {
    Q_OBJECT
public:
    static constexpr int kStatusColumn = 4;
    static constexpr int kBusyRows = 2;
    static constexpr int kFramePeriodMs = 300;
    static constexpr std::array<int, 4> BusyIconIds = {192, 193, 194, 195};

    explicit CDrawListCtrl(QWidget *parent = nullptr);

    // Starts (timer on) or stops a row's busy icon; rows other than 0 and 1 have none.
    void setBusy(int row, bool busy);
    bool busy(int row) const { return row >= 0 && row < kBusyRows && m_busy[size_t(row)]; }
    int frame(int row) const { return row >= 0 && row < kBusyRows ? m_frame[size_t(row)] : 0; }
    // Timer tick of a row: the next icon, and that row's status cell redrawn.
    void advance(int row);

    // Where a row's busy icon is drawn: 50 pixels right of the status text, moved by
    // (-18, +10) below 144 DPI and (0, +20) from 144 DPI on.
    static QPoint busyIconPos(const QRect &statusCell, int textWidth, int dpi);

    const QPixmap &busyIcon(int frame) const { return m_icons[size_t(frame)]; }

private:
    void updateStatusCell(int row);

    std::array<bool, kBusyRows> m_busy{};
    std::array<int, kBusyRows> m_frame{};
    std::array<QTimer, kBusyRows> m_timers;
    std::array<QPixmap, 4> m_icons;
};

} // namespace qv
