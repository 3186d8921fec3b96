#include "gui/controls/message_box.h"

#include "gui/controls/drawing.h"
#include "gui/controls/image_button.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <cmath>

namespace qv {

MessageNewBox SharedMessageBox;
QWidget *MessageBoxOwner = nullptr;

QFont boxFont(const TextItem &item, int pixels, bool fixedPitch)
{
    QFont f(fixedPitch ? QStringLiteral("Consolas") : QStringLiteral("Arial"));
    f.setStyleHint(fixedPitch ? QFont::Monospace : QFont::SansSerif, QFont::PreferAntialias);
    f.setFixedPitch(fixedPitch);
    f.setPixelSize(qMax(1, pixels));
    f.setWeight(item.bold ? QFont::Bold : QFont::Normal);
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
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

void setRoundedShape(QWidget *w)
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(w->rect()), 29, 29);
    w->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

int MessageNewBox::DoModal(QWidget *owner)
{
    if (!owner)
        owner = MessageBoxOwner;
    MessageNewBoxWindow window(*this, owner);
    m_window = &window;
    const int result = window.exec();
    m_window = nullptr;
    return result == IdYes ? IdYes : 2;
}

MessageNewBoxWindow::MessageNewBoxWindow(MessageNewBox &box, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), m_box(box)
{
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_OpaquePaintEvent);
    const int dpi = ScreenDpi > 0 ? ScreenDpi : screenLogicalDpi();
    setFixedSize(dluToPixelsX(MessageNewBox::kWidthDlu, dpi), dluToPixelsY(MessageNewBox::kHeightDlu, dpi));

    m_yes = new CGdipButton(QStringLiteral("YES"), this);
    m_no = new CGdipButton(QStringLiteral("NO"), this);
    m_ok = new CGdipButton(QStringLiteral("OK"), this);
    m_yes->setGeometry(dluRect(21, 104, 120, 36, dpi));
    m_no->setGeometry(dluRect(171, 104, 120, 36, dpi));
    m_ok->setGeometry(dluRect(98, 124, 120, 36, dpi));
    connect(m_yes, &QPushButton::clicked, this, [this] { done(MessageNewBox::IdYes); });
    connect(m_no, &QPushButton::clicked, this, [this] { done(2); });
    connect(m_ok, &QPushButton::clicked, this, [this] { done(2); });
    PrepareButtons();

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
    m_box.SingleButton = false;
}

void MessageNewBoxWindow::reject()
{
    done(2);
}

void MessageNewBoxWindow::keyPressEvent(QKeyEvent *e)
{
    // Enter, Escape and Space never press a button or close a window here.
    if (CGdipButton::isSwallowedKey(e->key())) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

MessageNewBoxWindow::Layout MessageNewBoxWindow::layoutFor(int dpi) const
{
    const TextItem &item = m_box.item;
    const bool high = dpi >= 144;
    Layout l;
    const double fontHeight = item.size * (high ? 2.5 : 1.8);
    l.fontPixels = int(fontHeight);
    l.lineStep = high ? 30 : 20;
    const QFontMetrics fm(boxFont(item, l.fontPixels, false));
    const QString first = item.text.section(QLatin1Char('\n'), 0, 0);
    const int lineWidth = fm.horizontalAdvance(first);
    const int lineHeight = fm.height();
    const double g = item.size != 0.0f ? fontHeight / (item.size * 2.5) : 1.0;
    l.text.setX((width() - lineWidth) / 2 + int(item.offsetX * g));
    l.text.setY((height() - lineHeight) / 2 + int(item.offsetY * g));
    l.second.setX(l.text.x());
    l.second.setY(int(l.text.y() - item.offsetY * (high ? 0.8 : 0.5)));
    return l;
}

void MessageNewBoxWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintBoxBackground(p, rect());

    const TextItem &item = m_box.item;
    const Layout l = layoutFor(screenLogicalDpi());
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(255, 255, 255));
    p.setBrush(Qt::NoBrush);
    p.setFont(boxFont(item, l.fontPixels, false));
    DrawTextLines(p, item.text, l.text, l.lineStep);
    if (item.hasSecondText) {
        p.setFont(boxFont(item, l.fontPixels, true));
        DrawTextLines(p, item.secondText, l.second, l.lineStep);
    }
}

void MessageNewBoxWindow::resizeEvent(QResizeEvent *e)
{
    setRoundedShape(this);
    QDialog::resizeEvent(e);
}

} // namespace qv
