/*
 * Runs the modal question and notice box, and supplies the fonts, rounded shape and text layout it
 * is built from. The item and flags must be set on the box before DoModal, which builds the window
 * on the stack. Its constructor fixes resolution and size first, then copies the item and clears
 * the flags, because word wrapping needs both. Painting works the text layout out from that copy.
 * The region from roundedShape serves as window mask, paint clip and limit for the text, so the
 * three agree. Closing goes through done(), whose code DoModal reduces to 1 or 2.
 */
#include "gui/controls/message_box.h"

#include "gui/controls/drawing.h"
#include "gui/controls/image_button.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWindow>

#include <QHash>

#include <algorithm>
#include <cmath>

namespace qv {

TextItem boxItem(const QString &text, float size, float offsetX, float offsetY)
{
    TextItem t;
    t.text = text;
    t.size = size;
    t.offsetX = offsetX;
    t.offsetY = offsetY;
    return t;
}

MessageNewBox SharedMessageBox;
QWidget *MessageBoxOwner = nullptr;

namespace {

// The largest pixel size of `f` whose cell (ascent + descent) is at most `cell` pixels.
int pixelSizeForCell(QFont f, int cell)
{
    // The shrinking loop of LayoutBoxText asks for two fonts per step, at every paint, so a
    // measured size is kept for the life of the process. Pitch needs no place in the key: boxFont
    // gives each pitch its own family.
    static QHash<QString, int> cache;
    const QString key = f.family() + QLatin1Char('/') + QString::number(f.weight()) + QLatin1Char('/')
        + QString::number(cell);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    // A font's height is usually more than its pixel size, so the search starts at the cell height
    // and steps down: 30, 29 and so on. Size 1 is taken without measuring, so the result is never
    // below 1.
    int px = qMax(1, cell);
    for (; px > 1; --px) {
        f.setPixelSize(px);
        if (QFontMetrics(f).height() <= cell)
            break;
    }
    cache.insert(key, px);
    return px;
}

} // namespace

// Only the weight is taken from the item. Family and weight must be set before pixelSizeForCell
// runs, as it measures this very font and uses both in its cache key.
QFont boxFont(const TextItem &item, int cellHeight, bool fixedPitch)
{
    QFont f(fixedPitch ? QStringLiteral("Consolas") : QStringLiteral("Arial"));
    f.setStyleHint(fixedPitch ? QFont::Monospace : QFont::SansSerif, QFont::PreferAntialias);
    f.setFixedPitch(fixedPitch);
    f.setWeight(item.bold ? QFont::Bold : QFont::Normal);
    f.setPixelSize(pixelSizeForCell(f, qMax(1, cellHeight)));
    return f;
}

QRect dluRect(int x, int y, int w, int h, int dpi)
{
    return QRect(dluToPixelsX(x, dpi), dluToPixelsY(y, dpi), dluToPixelsX(w, dpi), dluToPixelsY(h, dpi));
}

void paintBoxBackground(QPainter &p, const QRect &r)
{
    p.fillRect(r, QColor(90, 96, 101));
    p.setPen(QColor(95, 101, 106));
    p.setBrush(QColor(95, 101, 106));
    // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size, so
    // the rectangle is made one smaller to keep the outline inside r.
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

QRegion roundedShape(QSize size)
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 29, 29);
    return QRegion(shape.toFillPolygon().toPolygon());
}

void keepOverOwner(QWidget *box)
{
    QWidget *owner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
    if (!owner || !owner->isVisible())
        return;
    // The native window exists from the first show on; the owner's too once it shows.
    box->winId();
    QWindow *handle = box->windowHandle();
    // Set only when it differs, so showing the box again over the same owner leaves the link
    // alone.
    if (handle && owner->windowHandle() && handle->transientParent() != owner->windowHandle())
        handle->setTransientParent(owner->windowHandle());
    box->move(owner->frameGeometry().center() - QPoint(box->width() / 2, box->height() / 2));
}

// Call this before the window is first shown: a translucent background has to be known when the
// native window is created. The paint event must then fill the whole shape itself.
void makeRoundedWindow(QWidget *w)
{
    // Not opaque: the pixels outside the shape are left transparent, not undefined.
    w->setAttribute(Qt::WA_OpaquePaintEvent, false);
    w->setAttribute(Qt::WA_TranslucentBackground);
}

void clipToRoundedShape(QPainter &p, const QWidget *w)
{
    p.setClipRegion(roundedShape(w->size()));
}

void setRoundedShape(QWidget *w)
{
    w->setMask(roundedShape(w->size()));
}

QRegion BoxTextRoom(QSize box, const QList<QRect> &controls)
{
    // The shape shrunk by the margin on every side: the shape moved each way, intersected.
    const QRegion shape = roundedShape(box);
    QRegion room = shape;
    for (const QPoint d : {QPoint(kBoxTextMargin, 0), QPoint(-kBoxTextMargin, 0), QPoint(0, kBoxTextMargin),
                           QPoint(0, -kBoxTextMargin)})
        room &= shape.translated(d);
    // Each control is grown by the margin before it is cut out, so text keeps 4 pixels away from a
    // button as it does from the edge.
    for (const QRect &c : controls)
        room -= c.adjusted(-kBoxTextMargin, -kBoxTextMargin, kBoxTextMargin, kBoxTextMargin);
    return room;
}

namespace {

// The drawn extent of each line of `text` drawn from `origin` (top-left of the first
// line's cell) with `step` between lines.
void addLineExtents(QList<QRect> &out, const QFont &font, const QString &text, QPoint origin, int step)
{
    const QFontMetrics fm(font);
    const QStringList lines = SplitTextLines(text);
    for (int k = 0; k < lines.size(); ++k) {
        // A blank line has no ink to test, but k still counts it, so the lines after it keep their
        // place.
        if (lines.at(k).trimmed().isEmpty())
            continue;
        const QRect ink = fm.boundingRect(lines.at(k));
        // boundingRect measures from the baseline, while origin is the top of the cell; adding the
        // ascent brings the two together.
        out << ink.translated(origin.x(), origin.y() + k * step + fm.ascent());
    }
}

bool inside(const QRegion &room, const QRect &r)
{
    return (QRegion(r) - room).isEmpty();
}

} // namespace

// For size 10 this gives 18 at 96 DPI with a lowFactor of 1.8, 25 at 144, and 33 at 192 (25 x 192
// / 144, cut to a whole number). LayoutBoxText starts from the same height, so a change to the
// formula belongs in both.
int BoxRuleCell(const TextItem &item, const BoxTextRule &rule, int dpi)
{
    const double grow = dpi > 144 ? dpi / 144.0 : 1.0;
    return qMax(1, int(item.size * (dpi >= 144 ? 2.5 : rule.lowFactor) * grow));
}

QString WrapBoxWords(const QString &text, const QFont &font, int width)
{
    const QFontMetrics fm(font);
    QStringList out;
    for (const QString &line : SplitTextLines(text)) {
        const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QString cur;
        for (const QString &w : words) {
            const QString next = cur.isEmpty() ? w : cur + QLatin1Char(' ') + w;
            // The first word of a line is taken without measuring, so a word that is too wide
            // cannot leave an empty line before it.
            if (cur.isEmpty() || fm.horizontalAdvance(next) <= width) {
                cur = next;
            } else {
                out << cur;
                cur = w;
            }
        }
        // Runs for a blank source line too, with cur empty, so blank lines survive the wrapping.
        out << cur;
    }
    return out.join(QLatin1Char('\n'));
}

TextItem WrapBoxItem(const TextItem &item, const BoxTextRule &rule, int dpi, QSize box)
{
    TextItem wrapped = item;
    const QFont font = boxFont(item, BoxRuleCell(item, rule, dpi), false);
    // At 96 DPI the side is 36 x 96 / 144 = 24 pixels, so the words get the box width less 48. The
    // second text is not wrapped.
    const int side = kWrapSideMargin144 * (dpi > 0 ? dpi : 96) / 144;
    wrapped.text = WrapBoxWords(item.text, font, box.width() - 2 * side);
    return wrapped;
}

BoxTextLayout LayoutBoxText(const TextItem &item, const BoxTextRule &rule, int dpi, QSize box, const QRegion &room)
{
    const bool high = dpi >= 144;
    // Above 144 DPI the box grows with the resolution, and so does its text.
    const double grow = dpi > 144 ? dpi / 144.0 : 1.0;
    const double ruleHeight = item.size * (high ? 2.5 : rule.lowFactor) * grow;
    // g turns offsets given at 144 DPI into pixels here. With size 10 at 96 DPI the rule height is
    // 18 and g is 18 / 25 = 0.72, so an offset of -50 becomes -36. It comes from the rule height,
    // not the shrunk one, so a smaller font does not change the offsets. A size of 0 would divide
    // by zero, hence the fallback.
    const double g = item.size != 0.0f ? ruleHeight / (item.size * 2.5) : 1.0;
    const double secondShift = (high ? 0.8 : 0.5) * grow;

    BoxTextLayout l;
    l.ruleHeight = qMax(1, int(ruleHeight));
    l.lineStep = int((high ? rule.highStep : rule.lowStep) * grow);
    const int smallest = qMax(6, l.ruleHeight / 3);
    // Tries each cell height from the rule's down to a third of it, but not below 6: a rule height
    // of 18 goes from 18 to 6. Every pass overwrites the whole placement, so if no height fits,
    // the smallest one tried is what remains. The line step stays the same throughout.
    for (int cell = l.ruleHeight; cell >= smallest; --cell) {
        l.fontHeight = cell;
        l.font = boxFont(item, cell, false);
        l.fixedFont = boxFont(item, cell, true);
        const QFontMetrics fm(l.font);
        int width = 0;
        if (rule.widestLineCentres) {
            for (const QString &line : SplitTextLines(item.text))
                width = std::max(width, fm.horizontalAdvance(line));
        } else {
            const QString measured = rule.firstLineCentres ? item.text.section(QLatin1Char('\n'), 0, 0) : item.text;
            width = fm.horizontalAdvance(measured);
        }
        l.text = QPoint((box.width() - width) / 2 + int(item.offsetX * g),
                        (box.height() - fm.height()) / 2 + int(item.offsetY * g));
        // The message's offset is taken back in part, so a message moved up gets its second text
        // below it. With an offset of -50 at 96 DPI the second text starts 25 pixels under the
        // message's first line, at 144 DPI 40.
        l.second = QPoint(l.text.x(), int(l.text.y() - item.offsetY * secondShift));
        l.lineExtents.clear();
        addLineExtents(l.lineExtents, l.font, item.text, l.text, l.lineStep);
        if (item.hasSecondText)
            addLineExtents(l.lineExtents, l.fixedFont, item.secondText, l.second, l.lineStep);
        if (std::all_of(l.lineExtents.cbegin(), l.lineExtents.cend(),
                        [&](const QRect &r) { return inside(room, r); }))
            break;
    }
    return l;
}

// The item must be the one the layout was made for, since the lines are split again here while
// positions and fonts come from the layout.
void DrawBoxText(QPainter &p, const TextItem &item, const BoxTextLayout &l)
{
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(255, 255, 255));
    p.setBrush(Qt::NoBrush);
    p.setFont(l.font);
    DrawTextLines(p, item.text, l.text, l.lineStep);
    if (item.hasSecondText) {
        p.setFont(l.fixedFont);
        DrawTextLines(p, item.secondText, l.second, l.lineStep);
    }
}

void ExposeBoxText(QWidget *box, const TextItem &item)
{
    const QString message = item.text.simplified();
    box->setAccessibleName(message);
    box->setAccessibleDescription(item.hasSecondText ? message + QLatin1Char(' ') + item.secondText.simplified()
                                                     : message);
}

const BoxTextRule MessageNewBoxWindow::kTextRule{1.8, 20, 30, true};

void MessageNewBox::endAll()
{
    // Set before the open window is closed, so that a DoModal call made while the run unwinds
    // already returns 2.
    m_ending = true;
    if (m_window)
        m_window->done(2);
}

int MessageNewBox::DoModal(QWidget *owner)
{
    // No window is built on this path, so the flags that PrepareButtons would clear are cleared
    // here.
    if (m_ending) {
        SingleButton = false;
        FocusNo = false;
        WrapWords = false;
        return 2;
    }
    if (!owner)
        owner = MessageBoxOwner;
    MessageNewBoxWindow window(*this, owner);
    m_window = &window;
    const int result = window.exec();
    // The window is a local object; the pointer must be null before it goes out of scope, or
    // window() and endAll() would reach a destroyed dialog.
    m_window = nullptr;
    // The keyboard goes back to the window the box was over.
    if (owner && owner->isVisible())
        owner->window()->activateWindow();
    return result == IdYes ? IdYes : 2;
}

MessageNewBoxWindow::MessageNewBoxWindow(MessageNewBox &box, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), m_box(box)
{
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_OpaquePaintEvent);
    makeRoundedWindow(this);
    m_dpi = layoutDpi();
    const int dpi = m_dpi;
    setFixedSize(dluToPixelsX(MessageNewBox::kWidthDlu, dpi), dluToPixelsY(MessageNewBox::kHeightDlu, dpi));

    m_yes = new CGdipButton(QStringLiteral("YES"), this);
    m_no = new CGdipButton(QStringLiteral("NO"), this);
    m_ok = new CGdipButton(QStringLiteral("OK"), this);
    m_yes->setGeometry(dluRect(21, 104, 120, 36, dpi));
    m_no->setGeometry(dluRect(171, 104, 120, 36, dpi));
    // OK sits 20 dialog units lower than YES and NO, which leaves a notice more height for its
    // text.
    m_ok->setGeometry(dluRect(98, 124, 120, 36, dpi));
    connect(m_yes, &QPushButton::clicked, this, [this] { done(MessageNewBox::IdYes); });
    connect(m_no, &QPushButton::clicked, this, [this] { done(2); });
    connect(m_ok, &QPushButton::clicked, this, [this] { done(2); });
    PrepareButtons();

    // keepOverOwner does nothing for an owner that is not visible, so this is the only centring
    // such a box gets.
    if (owner) {
        const QRect frame = owner->frameGeometry();
        move(frame.center() - QPoint(width() / 2, height() / 2));
    }
}

void MessageNewBoxWindow::PrepareButtons()
{
    for (CGdipButton *b : {m_yes, m_no, m_ok})
        b->LoadImages(185, 186, 188);
    m_yes->setVisible(!m_box.SingleButton);
    m_no->setVisible(!m_box.SingleButton);
    m_ok->setVisible(m_box.SingleButton);
    // SingleButton wins over FocusNo, because a notice hides the NO button and a hidden button
    // cannot hold the focus.
    m_firstFocus = m_box.SingleButton ? m_ok : m_box.FocusNo ? m_no : m_yes;
    m_wrapped = m_box.WrapWords;
    m_item = m_wrapped ? WrapBoxItem(m_box.item, kTextRule, m_dpi, size()) : m_box.item;
    // The flags go back to their defaults once copied, so one run's choices do not reach the next.
    // m_wrapped keeps the wrapping choice because layoutFor still needs it at every paint.
    m_box.SingleButton = false;
    m_box.FocusNo = false;
    m_box.WrapWords = false;
    ExposeBoxText(this, m_item);
}

void MessageNewBoxWindow::showEvent(QShowEvent *e)
{
    keepOverOwner(this);
    QDialog::showEvent(e);
    // The box takes the keyboard at once (a borderless window is not always made
    // active by the window manager), on the button its run asked for.
    activateWindow();
    m_firstFocus->setFocus(Qt::PopupFocusReason);
}

// QDialog's own reject would end with 0; this gives the same code as NO and OK.
void MessageNewBoxWindow::reject()
{
    done(2);
}

void MessageNewBoxWindow::keyPressEvent(QKeyEvent *e)
{
    // Escape answers NO (a notice: OK). Return, Enter and Space press the focused
    // button, which takes them itself; reaching the box, they do nothing.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        done(2);
        return;
    }
    // Left to QDialog, Return or Enter could click a default button. Escape also counts as a
    // swallowed key, so its own test has to come first.
    if (CGdipButton::isSwallowedKey(e->key())) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

BoxTextLayout MessageNewBoxWindow::layoutFor(int dpi) const
{
    QList<QRect> controls;
    for (const CGdipButton *b : {m_yes, m_no, m_ok})
        if (!b->isHidden())
            controls << b->geometry();
    BoxTextRule rule = kTextRule;
    rule.widestLineCentres = m_wrapped;
    return LayoutBoxText(m_item, rule, dpi, size(), BoxTextRoom(size(), controls));
}

void MessageNewBoxWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The clip must be set before the background is filled, or the fill would colour the corners
    // that have to stay transparent.
    clipToRoundedShape(p, this);
    paintBoxBackground(p, rect());
    DrawBoxText(p, m_item, layoutFor(m_dpi));
}

void MessageNewBoxWindow::resizeEvent(QResizeEvent *e)
{
    // The mask is built from the current size, so it has to be made again whenever the size
    // changes.
    setRoundedShape(this);
    QDialog::resizeEvent(e);
}

} // namespace qv
