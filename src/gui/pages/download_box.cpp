#include "gui/pages/download_box.h"

#include "gui/controls/drawing.h"
#include "core/notice.h"
#include "platform/uicall.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QProgressBar>

namespace qv {

// What the downloads say, said on the window's thread: the worker waits until the
// user has read each message.
class MessageWebBox::ThreadNotice : public UserNotice {
public:
    ThreadNotice(QObject *ui, UserNotice *notice) : m_ui(ui), m_notice(notice) {}
    void standardMessage(const QString &caption, const QString &text, MessageIcon icon) override
    {
        if (m_notice)
            callAndWait(m_ui, [&] { m_notice->standardMessage(caption, text, icon); });
    }

private:
    QObject *m_ui;
    UserNotice *m_notice;
};

const BoxTextRule MessageWebBox::kTextRule{1.5, 20, 40, false};

MessageWebBox::MessageWebBox(UpdateState *state, const UpdateContext &context, UserNotice *notice, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), m_offer(state, context, notice), m_notice(notice)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    makeRoundedWindow(this);
    m_dpi = layoutDpi();
    const int dpi = m_dpi;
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
    connect(&m_offer, &DownloadOffer::textChanged, this, [this] {
        ExposeBoxText(this, m_offer.text());
        update();
    });
    ExposeBoxText(this, m_offer.text());
    connect(&m_offer, &DownloadOffer::progressChanged, this,
            [this](int percent, qint64, qint64) { showProgress(percent); });

    if (owner) {
        const QRect frame = owner->window()->frameGeometry();
        move(frame.center() - QPoint(width() / 2, height() / 2));
    }
}

MessageWebBox::~MessageWebBox()
{
    // The window holds a close until the downloads end; this is the last resort (the
    // worker may be waiting for a message to be shown on this thread).
    while (m_worker.joinable() && !m_workerDone)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (m_worker.joinable())
        m_worker.join();
    qApp->removeEventFilter(this);
}

void MessageWebBox::OnYes()
{
    if (!m_offer.beginDownload())
        return;
    m_yes->hide();
    m_no->hide();
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->show();
    setCursor(Qt::BlankCursor);
    // Modal while the downloads run: input meant for the window behind is dropped.
    qApp->installEventFilter(this);
    repaint();

    const UpdateValues values = m_offer.values();
    const UpdateContext context = m_offer.context();
    m_worker = std::thread([this, values, context] {
        ThreadNotice notice(this, m_notice);
        // Progress reaches the box by its signal, on the window's thread.
        const bool ok = DownloadFirmware(values, context, &notice, [this](int percent, qint64 received, qint64 length) {
            postCall(this, [this, percent, received, length] { m_offer.reportProgress(percent, received, length); });
        });
        m_workerDone = true;
        postCall(this, [this, ok] { downloadsDone(ok); });
    });
}

void MessageWebBox::downloadsDone(bool ok)
{
    if (m_worker.joinable())
        m_worker.join();
    qApp->removeEventFilter(this);
    unsetCursor();
    m_offer.finishDownload(ok);
    // OK in the middle, on two thirds of the height.
    m_ok->move((width() - m_ok->width()) / 2, height() * 2 / 3 - m_ok->height() / 2);
    m_ok->show();
    m_ok->setFocus(Qt::OtherFocusReason);
    update();
    Q_EMIT downloadsEnded(ok);
}

void MessageWebBox::showProgress(int percent)
{
    if (percent < 0) {  // length unknown: a moving bar
        m_progress->setRange(0, 0);
    } else {
        m_progress->setRange(0, 100);
        m_progress->setValue(qBound(0, percent, 100));
    }
}

// While the downloads run, the mouse, the keyboard and close requests reach only this
// box and the messages the downloads show.
bool MessageWebBox::eventFilter(QObject *watched, QEvent *e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::ShortcutOverride: {
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && parentWidget() && w->window() == parentWidget()->window())
            return true;
        break;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, e);
}

BoxTextLayout MessageWebBox::layoutFor(int dpi) const
{
    QList<QRect> controls;
    for (const QWidget *c : {static_cast<QWidget *>(m_yes), static_cast<QWidget *>(m_no),
                             static_cast<QWidget *>(m_ok), static_cast<QWidget *>(m_progress)})
        if (!c->isHidden())
            controls << c->geometry();
    return LayoutBoxText(m_offer.text(), kTextRule, dpi, size(), BoxTextRoom(size(), controls));
}

void MessageWebBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    clipToRoundedShape(p, this);
    paintBoxBackground(p, rect());
    DrawBoxText(p, m_offer.text(), layoutFor(m_dpi));
}

void MessageWebBox::showEvent(QShowEvent *e)
{
    keepOverOwner(this);
    QDialog::showEvent(e);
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
    // Escape declines the offer as NO does, or closes the result as OK does; never
    // in the middle of the downloads. The focused button takes Return and Space.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        if (!m_ok->isHidden())
            m_ok->click();
        else if (!downloading())
            m_no->click();
        return;
    }
    if (CGdipButton::isSwallowedKey(e->key())) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

} // namespace qv
