#include "gui/pages/download_box.h"

#include "gui/controls/drawing.h"
#include "gui/controls/message_box.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QProgressBar>

namespace qv {

MessageWebBox::MessageWebBox(UpdateState *state, const UpdateContext &context, UserNotice *notice, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), m_offer(state, context, notice)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    const int dpi = ScreenDpi > 0 ? ScreenDpi : screenLogicalDpi();
    setFixedSize(dluToPixelsX(kWidthDlu, dpi), dluToPixelsY(kHeightDlu, dpi));

    m_yes = new CGdipButton(QStringLiteral("YES"), this);
    m_no = new CGdipButton(QStringLiteral("NO"), this);
    m_ok = new CGdipButton(QStringLiteral("OK"), this);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress1020"));
    m_yes->setGeometry(dluRect(21, 104, 120, 36, dpi));
    m_no->setGeometry(dluRect(171, 104, 120, 36, dpi));
    m_ok->setGeometry(dluRect(98, 124, 120, 36, dpi));
    m_progress->setGeometry(dluRect(28, 68, 253, 13, dpi));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    for (CGdipButton *b : {m_yes, m_no, m_ok})
        b->LoadImages(185, 186, 188);
    m_ok->hide();
    m_progress->hide();

    connect(m_yes, &QPushButton::clicked, this, &MessageWebBox::OnYes);
    connect(m_no, &QPushButton::clicked, this, [this] { m_offer.no(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { m_offer.ok(); });
    connect(&m_offer, &DownloadOffer::textChanged, this, [this] { repaint(); });
    connect(&m_offer, &DownloadOffer::progressChanged, this,
            [this](int percent, qint64, qint64) { showProgress(percent); });

    if (owner) {
        const QRect frame = owner->window()->frameGeometry();
        move(frame.center() - QPoint(width() / 2, height() / 2));
    }
}

void MessageWebBox::OnYes()
{
    m_yes->hide();
    m_no->hide();
    m_progress->setValue(0);
    m_progress->show();
    repaint();
    setCursor(Qt::BlankCursor);
    m_offer.yes();
    unsetCursor();
    // OK in the middle, on two thirds of the height.
    m_ok->move((width() - m_ok->width()) / 2, height() * 2 / 3 - m_ok->height() / 2);
    m_ok->show();
    repaint();
}

// The downloads run on this thread; the box and the window behind it still repaint
// while they run (user input waits until they are done).
void MessageWebBox::showProgress(int percent)
{
    if (percent < 0) {  // length unknown: a moving bar
        m_progress->setRange(0, 0);
    } else {
        m_progress->setRange(0, 100);
        m_progress->setValue(qBound(0, percent, 100));
    }
    m_progress->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

MessageWebBox::Layout MessageWebBox::layoutFor(int dpi) const
{
    const TextItem &item = m_offer.text();
    const bool high = dpi >= 144;
    Layout l;
    const double fontHeight = item.size * (high ? 2.5 : 1.5);
    l.fontPixels = int(fontHeight);
    l.lineStep = high ? 40 : 20;
    // The whole text measured as one line, line feeds included.
    const QFontMetrics fm(boxFont(item, l.fontPixels, false));
    const int textWidth = fm.horizontalAdvance(item.text);
    const double g = item.size != 0.0f ? fontHeight / (item.size * 2.5) : 1.0;
    l.text.setX((width() - textWidth) / 2 + int(item.offsetX * g));
    l.text.setY((height() - fm.height()) / 2 + int(item.offsetY * g));
    return l;
}

void MessageWebBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintBoxBackground(p, rect());
    const TextItem &item = m_offer.text();
    const Layout l = layoutFor(screenLogicalDpi());
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QColor(255, 255, 255));
    p.setFont(boxFont(item, l.fontPixels, false));
    DrawTextLines(p, item.text, l.text, l.lineStep);
}

void MessageWebBox::resizeEvent(QResizeEvent *e)
{
    setRoundedShape(this);
    QDialog::resizeEvent(e);
}

// Closing the box by the system declines the offer, as NO does; never in the middle
// of the downloads.
void MessageWebBox::reject()
{
    if (!downloading())
        m_offer.no();
}

void MessageWebBox::keyPressEvent(QKeyEvent *e)
{
    if (CGdipButton::isSwallowedKey(e->key())) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

} // namespace qv
