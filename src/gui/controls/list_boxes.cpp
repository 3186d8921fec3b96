#include "gui/controls/list_boxes.h"

#include "gui/controls/drawing.h"
#include "gui/controls/picture_cache.h"
#include "gui/controls/focus_mark.h"
#include "gui/controls/message_box.h"
#include "platform/resources.h"
#include "core/wifi/kit_network_list.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>

namespace qv {

namespace {

constexpr int kIconIdRole = KitNetworkListModel::IconIdRole;

class NetworkRowDelegate : public QStyledItemDelegate {
public:
    explicit NetworkRowDelegate(CUseListBoxNew *list) : QStyledItemDelegate(list), m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(option.rect.width(), m_list->scaled(CUseListBoxNew::kRowHeight));
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect r = option.rect;
        p->save();
        p->fillRect(r, PageColor);
        if (index.row() == m_list->hoverRow())
            p->fillRect(r, QColor(106, 112, 122));
        const QFont f = m_list->rowFont();
        p->setFont(f);
        p->setPen(Qt::white);
        const QFontMetrics fm(f);
        TextOut(*p, r.left() + m_list->scaled(CUseListBoxNew::kTextX), r.top() + (r.height() - fm.height()) / 2,
                index.data().toString());
        // Decoded once per process, not at every paint of a row.
        const QImage icon = cachedPicture("ICON", index.data(kIconIdRole).toInt()).image;
        if (!icon.isNull()) {
            const int side = m_list->scaled(CUseListBoxNew::kIconSize);
            p->setRenderHint(QPainter::SmoothPixmapTransform);
            p->drawImage(QRect(r.left() + m_list->scaled(CUseListBoxNew::kIconX), r.top() + (r.height() - side) / 2,
                               side, side),
                         icon);
        }
        p->setPen(QColor(211, 218, 223));
        p->drawLine(0, r.bottom(), r.right(), r.bottom());
        // The keyboard's current row carries the focus mark while the list has the focus.
        if (index == m_list->currentIndex() && showsFocusMark(m_list))
            drawFocusMark(*p, r.adjusted(1, 1, -1, -2), m_list->dpi());
        p->restore();
    }

private:
    CUseListBoxNew *m_list;
};

} // namespace

CUseListBoxNew::CUseListBoxNew(QWidget *parent) : QListView(parent)
{
    setItemDelegate(new NetworkRowDelegate(this));
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setStyleSheet(QStringLiteral("QListView { background: rgb(55,58,63); border: none; }"));
    setAccessibleName(QStringLiteral("Camzorva networks"));
    keyboardInUse();
}

void CUseListBoxNew::setDpi(int dpi)
{
    m_dpi = dpi > 0 ? dpi : 96;
    // Row heights come from the delegate; make the view ask again.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

int CUseListBoxNew::scaled(int px96) const
{
    return m_dpi == 96 ? px96 : int(px96 * m_dpi / 96.0 + 0.5);
}

QFont CUseListBoxNew::rowFont() const
{
    TextItem regular;
    regular.bold = false;
    return boxFont(regular, scaled(kTextHeight), false);
}

int CUseListBoxNew::nearestRow(QPoint pos) const
{
    const int rows = model() ? model()->rowCount() : 0;
    if (rows == 0)
        return -1;
    const QModelIndex at = indexAt(pos);
    if (at.isValid())
        return at.row();
    // Above the first row or below the last: the nearest one.
    const QRect first = visualRect(model()->index(0, 0));
    return pos.y() < first.top() ? 0 : rows - 1;
}

void CUseListBoxNew::mouseMoveEvent(QMouseEvent *e)
{
    // Leaving the list keeps the last row lit; below the last row the last row is.
    const int row = nearestRow(e->position().toPoint());
    if (row != m_hoverRow) {
        m_hoverRow = row;
        viewport()->update();
    }
    QListView::mouseMoveEvent(e);
}

void CUseListBoxNew::mousePressEvent(QMouseEvent *e)
{
    const QModelIndex at = indexAt(e->position().toPoint());
    m_pressedRow = e->button() == Qt::LeftButton && at.isValid() ? at.row() : -1;
    QListView::mousePressEvent(e);
}

void CUseListBoxNew::mouseReleaseEvent(QMouseEvent *e)
{
    const QModelIndex at = indexAt(e->position().toPoint());
    const int pressed = m_pressedRow;
    m_pressedRow = -1;
    QListView::mouseReleaseEvent(e);
    // Every click on a row is a choice, also a click on the row already chosen.
    if (e->button() == Qt::LeftButton && at.isValid() && at.row() == pressed) {
        const int row = at.row();
        QTimer::singleShot(0, this, [this, row] { Q_EMIT rowChosen(row); });
    }
}

// A fast second click is a second click.
void CUseListBoxNew::mouseDoubleClickEvent(QMouseEvent *e)
{
    mousePressEvent(e);
}

void CUseListBoxNew::keyPressEvent(QKeyEvent *e)
{
    // The arrows (and Home, End, Page Up, Page Down) move the current row; Return,
    // Enter or Space choose it, as a click on it does. Moving alone asks nothing.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
        e->accept();
        const QModelIndex current = currentIndex();
        if (current.isValid() && !e->isAutoRepeat()) {
            selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
            const int row = current.row();
            QTimer::singleShot(0, this, [this, row] { Q_EMIT rowChosen(row); });
        }
        return;
    }
    QListView::keyPressEvent(e);
    viewport()->update();
}

void CUseListBoxNew::focusInEvent(QFocusEvent *e)
{
    QListView::focusInEvent(e);
    if (e->reason() != Qt::MouseFocusReason)
        ensureCurrentRow();
    viewport()->update();
}

// The keyboard finds a current row to move from or choose, also when a new scan
// filled the list while it kept the focus.
void CUseListBoxNew::ensureCurrentRow()
{
    if (!currentIndex().isValid() && model() && model()->rowCount() > 0 && selectionModel())
        selectionModel()->setCurrentIndex(model()->index(0, 0), QItemSelectionModel::NoUpdate);
}

void CUseListBoxNew::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QListView::rowsInserted(parent, start, end);
    if (hasFocus())
        ensureCurrentRow();
}

void CUseListBoxNew::focusOutEvent(QFocusEvent *e)
{
    QListView::focusOutEvent(e);
    viewport()->update();
}

CCustComboBox::CCustComboBox(QWidget *parent, bool fillOnCreate) : QComboBox(parent)
{
    setEditable(false);
    if (fillOnCreate)
        QTimer::singleShot(0, this, &CCustComboBox::FillFontList);
}

void CCustComboBox::FillFontList()
{
    clear();
    for (const QString &family : QFontDatabase::families()) {
        if (!QFontDatabase::isScalable(family) || QFontDatabase::isBitmapScalable(family))
            continue;
        addItem(family);
        setItemData(count() - 1, QFont(family), FontRole);
    }
}

} // namespace qv
