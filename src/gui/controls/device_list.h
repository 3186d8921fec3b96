#pragma once
// The device list of the device page: a table that draws its rows, header and frame
// itself to match the dark pages (page colour, white text and grid, a white rounded
// frame), with an animated busy icon beside the status text of the first two rows
// while those units are being upgraded. It holds no device data: it shows a model
// whose rows carry their unit's device ID (Qt::UserRole).
//
// A busy icon belongs to the unit that was on its row when it started: it stops when
// that unit's row goes or its connection ends (stopUnit), and it never passes to the
// unit that takes the row later.
#include <QFont>
#include <QPixmap>
#include <QTableView>
#include <QTimer>

#include <array>

namespace qv {

// How a cell draws a text in `area`: on one line in `font` when it fits, else broken
// between words (flags Qt::TextWordWrap) in the largest font of at least half the size
// in which it fits; `width` is the widest line's.
struct FittedText {
    QFont font;
    int flags = Qt::TextSingleLine;
    int width = 0;
};
FittedText fitCellText(const QFont &font, const QString &text, const QRect &area);

class CDrawListCtrl : public QTableView {
    Q_OBJECT
public:
    static constexpr int kStatusColumn = 4;
    static constexpr int kBusyRows = 2;
    static constexpr int kFramePeriodMs = 300;
    static constexpr std::array<int, 4> BusyIconIds = {192, 193, 194, 195};

    explicit CDrawListCtrl(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;

    // Starts (timer on) or stops the busy icon of the unit on a row; rows other than
    // 0 and 1 have none.
    void setBusy(int row, bool busy);
    // The unit's busy icon stops (its connection ended).
    void stopUnit(quint32 unit);
    // Whether the unit now on `row` shows a busy icon, and which frame.
    bool busy(int row) const { return slotOfRow(row) >= 0; }
    int frame(int row) const;
    // Timer tick of timer 1 (slot 0) or 2 (slot 1): the next icon, and the status cell
    // of that unit's row redrawn.
    void advance(int slot);
    // Running busy timers (0, 1 or 2).
    int runningTimers() const;

    // Where a row's busy icon is drawn: 50 pixels right of the status text, moved by
    // (-18, +10) below 144 DPI and (0, +20) from 144 DPI on.
    static QPoint busyIconPos(const QRect &statusCell, int textWidth, int dpi);

    const QPixmap &busyIcon(int frame) const { return m_icons[size_t(frame)]; }

private:
    quint32 unitAt(int row) const;
    int slotOfRow(int row) const;
    void stopSlot(int slot);
    void updateUnitCell(quint32 unit);
    // Stops the icons of units no longer listed.
    void dropGoneUnits();

    std::array<bool, kBusyRows> m_busy{};
    std::array<quint32, kBusyRows> m_unit{};
    std::array<int, kBusyRows> m_frame{};
    std::array<QTimer, kBusyRows> m_timers;
    std::array<QPixmap, 4> m_icons;
};

} // namespace qv
