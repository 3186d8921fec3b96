#include "gui/controls/device_list.h"

#include "gui/controls/drawing.h"
#include "gui/controls/picture_cache.h"
#include "platform/resources.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace qv {

FittedText fitCellText(const QFont &font, const QString &text, const QRect &area)
{
    FittedText out;
    out.font = font;
    QFontMetrics fm(font);
    out.width = fm.horizontalAdvance(text);
    if (out.width <= area.width())
        return out;
    out.flags = Qt::TextWordWrap;
    const int start = font.pixelSize() > 0 ? font.pixelSize() : fm.height();
    for (int px = start; px >= qMax(6, start / 2); --px) {
        out.font.setPixelSize(px);
        fm = QFontMetrics(out.font);
        const QRect need = fm.boundingRect(QRect(0, 0, area.width(), 10000), Qt::TextWordWrap, text);
        out.width = need.width();
        if (need.width() <= area.width() && need.height() <= area.height())
            break;
    }
    return out;
}

namespace {

// One row cell: page colour, white text 10 pixels in, white bottom and right edges,
// and beside the status text of rows 0 and 1 the busy icon or page colour.
class RowDelegate : public QStyledItemDelegate {
public:
    explicit RowDelegate(CDrawListCtrl *list) : QStyledItemDelegate(list), m_list(list) {}

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect r = option.rect;
        p->save();
        p->fillRect(r, PageColor);
        p->setPen(Qt::white);
        const QString text = index.data().toString();
        const QRect area = r.adjusted(10, 0, -2, 0);
        // A text wider than its cell (a status such as "The firmware file is correct"
        // in the narrow Status column) is broken between words, and drawn smaller where
        // even that does not fit: every text is read whole.
        const FittedText fitted = fitCellText(option.font, text, area);
        p->setFont(fitted.font);
        p->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | fitted.flags, text);
        p->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p->drawLine(r.right(), r.top(), r.right(), r.bottom());
        if (index.column() == CDrawListCtrl::kStatusColumn) {
            const int textWidth = fitted.width;
            const int row = index.row();
            if (m_list->busy(row)) {
                // The icon at its own size and place.
                const QPixmap &icon = m_list->busyIcon(m_list->frame(row));
                p->drawPixmap(CDrawListCtrl::busyIconPos(r, textWidth, ScreenDpi), icon);
            } else {
                p->fillRect(QRect(r.left() + 50 + textWidth, r.top(), 40, 40).intersected(r.adjusted(0, 0, -1, -1)),
                            PageColor);
            }
        }
        p->restore();
    }

private:
    CDrawListCtrl *m_list;
};

} // namespace

CDrawListCtrl::CDrawListCtrl(QWidget *parent) : QTableView(parent)
{
    setItemDelegate(new RowDelegate(this));
    setShowGrid(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSortingEnabled(false);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    for (size_t i = 0; i < m_icons.size(); ++i)
        m_icons[i] = QPixmap::fromImage(cachedPicture("ICON", BusyIconIds[i]).image);
    for (int row = 0; row < kBusyRows; ++row) {
        m_timers[size_t(row)].setInterval(kFramePeriodMs);
        connect(&m_timers[size_t(row)], &QTimer::timeout, this, [this, row] { advance(row); });
    }
    // The header in the same look: page colour, centred white text, white edges.
    setStyleSheet(QStringLiteral(
        "QTableView { background: rgb(55,58,63); color: white; border: 1px solid white; border-radius: 5px; }"
        "QHeaderView { background: rgb(55,58,63); }"
        "QTableCornerButton::section { background: rgb(55,58,63); }"
        "QHeaderView::section { background: rgb(55,58,63); color: white; border: none;"
        " border-right: 1px solid white; border-bottom: 1px solid white; }"));
}

QPoint CDrawListCtrl::busyIconPos(const QRect &statusCell, int textWidth, int dpi)
{
    const int x0 = statusCell.left() + 50 + textWidth;
    return dpi < 144 ? QPoint(x0 - 18, statusCell.top() + 10) : QPoint(x0, statusCell.top() + 20);
}

void CDrawListCtrl::setModel(QAbstractItemModel *m)
{
    if (model())
        disconnect(model(), nullptr, this, nullptr);
    QTableView::setModel(m);
    if (!m)
        return;
    connect(m, &QAbstractItemModel::rowsRemoved, this, &CDrawListCtrl::dropGoneUnits);
    connect(m, &QAbstractItemModel::modelReset, this, &CDrawListCtrl::dropGoneUnits);
    connect(m, &QAbstractItemModel::layoutChanged, this, &CDrawListCtrl::dropGoneUnits);
    // A row marked busy before the list had its rows (the device page not set up yet)
    // is the unit on that row now.
    for (int s = 0; s < kBusyRows; ++s)
        if (m_busy[size_t(s)] && m_unit[size_t(s)] == 0)
            m_unit[size_t(s)] = unitAt(s);
}

quint32 CDrawListCtrl::unitAt(int row) const
{
    const QAbstractItemModel *m = model();
    if (!m || row < 0 || row >= m->rowCount())
        return 0;
    return m->index(row, 0).data(Qt::UserRole).value<quint32>();
}

int CDrawListCtrl::slotOfRow(int row) const
{
    if (row < 0 || row >= kBusyRows || !model() || row >= model()->rowCount())
        return -1;
    const quint32 unit = unitAt(row);
    for (int s = 0; s < kBusyRows; ++s)
        if (m_busy[size_t(s)] && m_unit[size_t(s)] == unit)
            return s;
    return -1;
}

int CDrawListCtrl::frame(int row) const
{
    const int s = slotOfRow(row);
    if (s >= 0)
        return m_frame[size_t(s)];
    return row >= 0 && row < kBusyRows ? m_frame[size_t(row)] : 0;
}

void CDrawListCtrl::setBusy(int row, bool on)
{
    if (row < 0 || row >= kBusyRows)
        return;
    if (!on) {
        // The icon of the unit now on the row, else the row's own timer.
        const int s = slotOfRow(row);
        stopSlot(s >= 0 ? s : row);
        return;
    }
    const quint32 unit = unitAt(row);
    // A unit has at most one icon.
    for (int s = 0; s < kBusyRows; ++s)
        if (s != row && m_busy[size_t(s)] && m_unit[size_t(s)] == unit)
            stopSlot(s);
    m_busy[size_t(row)] = true;
    m_unit[size_t(row)] = unit;
    m_timers[size_t(row)].start();
    updateUnitCell(unit);
}

void CDrawListCtrl::updateUnitCell(quint32 unit)
{
    // Only the status cell whose icon changed is drawn again, never the whole list
    // (nor the page below it).
    const QAbstractItemModel *m = model();
    for (int r = 0; m && r < kBusyRows && r < m->rowCount(); ++r)
        if (unitAt(r) == unit)
            viewport()->update(visualRect(m->index(r, kStatusColumn)));
}

void CDrawListCtrl::stopSlot(int s)
{
    if (s < 0 || s >= kBusyRows)
        return;
    const quint32 unit = m_unit[size_t(s)];
    m_busy[size_t(s)] = false;
    m_unit[size_t(s)] = 0;
    m_timers[size_t(s)].stop();
    updateUnitCell(unit);
}

void CDrawListCtrl::stopUnit(quint32 unit)
{
    for (int s = 0; s < kBusyRows; ++s)
        if (m_busy[size_t(s)] && m_unit[size_t(s)] == unit)
            stopSlot(s);
}

void CDrawListCtrl::dropGoneUnits()
{
    const QAbstractItemModel *m = model();
    for (int s = 0; s < kBusyRows; ++s) {
        if (!m_busy[size_t(s)])
            continue;
        bool listed = false;
        for (int r = 0; m && r < m->rowCount() && !listed; ++r)
            listed = unitAt(r) == m_unit[size_t(s)];
        if (!listed)
            stopSlot(s);
    }
}

int CDrawListCtrl::runningTimers() const
{
    int n = 0;
    for (const QTimer &t : m_timers)
        n += t.isActive() ? 1 : 0;
    return n;
}

void CDrawListCtrl::advance(int slot)
{
    if (slot < 0 || slot >= kBusyRows)
        return;
    int &f = m_frame[size_t(slot)];
    f = (f + 1) % int(m_icons.size());
    updateUnitCell(m_unit[size_t(slot)]);
}

} // namespace qv
