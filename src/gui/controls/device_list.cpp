#include "gui/controls/device_list.h"

#include "gui/controls/drawing.h"
#include "platform/resources.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace qv {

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
        p->setFont(option.font);
        p->setPen(Qt::white);
        const QString text = index.data().toString();
        p->drawText(r.adjusted(10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        p->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p->drawLine(r.right(), r.top(), r.right(), r.bottom());
        if (index.column() == CDrawListCtrl::kStatusColumn) {
            const int textWidth = QFontMetrics(option.font).horizontalAdvance(text);
            const int row = index.row();
            if (m_list->busy(row)) {
                const QPixmap &icon = m_list->busyIcon(m_list->frame(row));
                QRect at(CDrawListCtrl::busyIconPos(r, textWidth, ScreenDpi), icon.size());
                // Rows lower than the icon (small fonts) get it smaller and centred,
                // rather than cut off by the row below.
                if (at.bottom() > r.bottom() - 1) {
                    const int side = qMax(8, r.height() - 6);
                    at = QRect(at.left(), r.top() + (r.height() - side) / 2, side, side);
                }
                p->setRenderHint(QPainter::SmoothPixmapTransform);
                p->drawPixmap(at, icon);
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
        m_icons[i].loadFromData(loadResource("ICON", BusyIconIds[i]));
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

void CDrawListCtrl::setBusy(int row, bool on)
{
    if (row < 0 || row >= kBusyRows)
        return;
    m_busy[size_t(row)] = on;
    if (on)
        m_timers[size_t(row)].start();
    else
        m_timers[size_t(row)].stop();
    updateStatusCell(row);
}

void CDrawListCtrl::updateStatusCell(int row)
{
    // Only the cell whose icon changed is drawn again, never the whole list (nor the
    // page below it).
    if (model() && row < model()->rowCount())
        viewport()->update(visualRect(model()->index(row, kStatusColumn)));
}

void CDrawListCtrl::advance(int row)
{
    if (row < 0 || row >= kBusyRows)
        return;
    int &f = m_frame[size_t(row)];
    f = (f + 1) % int(m_icons.size());
    updateStatusCell(row);
}

} // namespace qv
