#include "gui/controls/image_button.h"

#include "gui/controls/drawing.h"
#include "gui/controls/focus_mark.h"
#include "platform/resources.h"

#include <QEnterEvent>
#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResource>

namespace qv {

CGdipButton::CGdipButton(QWidget *parent) : CGdipButton(QString(), parent) {}

CGdipButton::CGdipButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    setAutoDefault(false);
    setDefault(false);
    setFlat(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    // Known before the first key press: the focus mark follows the keyboard's use.
    keyboardInUse();
}

bool CGdipButton::LoadNormalImage(int id, const char *type)
{
    m_normalImage = std::make_unique<CGdiPlusBitmapResource>();
    return m_normalImage->LoadFromResource(id, type);
}

namespace {

bool pictureExists(int id, const char *type)
{
    return QResource(resourcePath(type, id)).isValid();
}

} // namespace

// The hover and pressed pictures are decoded when the button first shows them: most
// buttons are never pressed, and a start decodes only what it shows.
bool CGdipButton::LoadHoverImage(int id, const char *type)
{
    m_hoverLoaded = true;
    m_hoverPicture = {type, id};
    m_hoverImage.reset();
    m_hover = QPixmap();
    return pictureExists(id, type);
}

bool CGdipButton::LoadPressedImage(int id, const char *type)
{
    m_pressedLoaded = true;
    m_pressedPicture = {type, id};
    m_pressedImage.reset();
    m_pressedSurface = QPixmap();
    return pictureExists(id, type);
}

bool CGdipButton::LoadImages(int normal, int hover, int pressed, const char *type)
{
    const bool a = LoadNormalImage(normal, type);
    const bool b = LoadHoverImage(hover, type);
    const bool c = LoadPressedImage(pressed, type);
    return a && b && c;
}

void CGdipButton::SetDisabled(bool on)
{
    m_disabledFlag = on;
    if (on)
        m_hovering = false;
    setEnabled(!on);
    update();
}

QPixmap CGdipButton::surface(Surface s)
{
    switch (s) {
    case Surface::Normal: return m_normal;
    case Surface::Hover:
        if (m_hover.isNull() && m_hoverLoaded)
            m_hover = lateSurface(m_hoverPicture, m_hoverImage);
        return m_hover;
    case Surface::Pressed:
        if (m_pressedSurface.isNull() && m_pressedLoaded)
            m_pressedSurface = lateSurface(m_pressedPicture, m_pressedImage);
        return m_pressedSurface;
    case Surface::Disabled: return m_disabled;
    case Surface::None: break;
    }
    return {};
}

QPixmap CGdipButton::lateSurface(PictureId picture, std::unique_ptr<CGdiPlusBitmapResource> &image)
{
    if (!m_built)
        return {};
    if (!image) {
        image = std::make_unique<CGdiPlusBitmapResource>();
        image->LoadFromResource(picture.id, picture.type);
    }
    return image->isEmpty() ? QPixmap() : compose(*image);
}

QPixmap CGdipButton::compose(const CGdiPlusBitmapResource &picture) const
{
    QPixmap out = m_background;
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint(0, 0), size()), picture.image());
    return out;
}

// Built once, at the first draw: the parent's own pixels behind the button (without
// its other children), and each state's picture stretched over them.
void CGdipButton::buildSurfaces()
{
    if (m_built || !m_normalImage || m_normalImage->isEmpty())
        return;
    const QSize sz = size();
    if (m_background.isNull()) {
        // At the screen's device pixel ratio, so that the pictures stay sharp.
        const qreal dpr = devicePixelRatioF();
        m_background = QPixmap((QSizeF(sz) * dpr).toSize());
        m_background.setDevicePixelRatio(dpr);
        m_background.fill(Qt::transparent);
        if (QWidget *parent = parentWidget())
            parent->render(&m_background, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    }
    if (m_normal.isNull())
        m_normal = compose(*m_normalImage);
    // A disabled button shows its normal picture dimmed.
    if (m_disabled.isNull()) {
        m_disabled = m_background;
        QPainter p(&m_disabled);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(0.35);
        p.drawImage(QRect(QPoint(0, 0), sz), m_normalImage->image());
    }
    if (m_current == Surface::None)
        m_current = Surface::Normal;
    m_built = true;
}

void CGdipButton::paintEvent(QPaintEvent *)
{
    buildSurfaces();
    QPainter p(this);
    if (m_disabledFlag) {
        m_current = Surface::Disabled;
        p.drawPixmap(0, 0, m_disabled);
        // The caption stays, dimmed: a waiting button still says what it is for.
        p.setOpacity(0.45);
        drawCaption(p);
        return;
    }
    if (!isDown())
        m_current = m_hovering ? Surface::Hover : Surface::Normal;
    if (m_pressed)
        m_current = Surface::Pressed;
    QPixmap shown = surface(m_current);
    // A state without its own picture shows the normal one.
    if (shown.isNull())
        shown = m_normal;
    if (!shown.isNull())
        p.drawPixmap(0, 0, shown);
    drawCaption(p);
    if (showsFocusMark(this))
        drawFocusMark(p, rect(), ScreenDpi);
}

void CGdipButton::drawCaption(QPainter &p) const
{
    const QString caption = text();
    if (caption.trimmed().isEmpty())
        return;
    QFont f(QStringLiteral("Arial"));
    // 15 points at the resolution the window is laid out for (which may be below the
    // screen's when the window is scaled down to fit it).
    const int dpi = recordedDpi();
    f.setPixelSize(qMax(1, qRound(15.0 * dpi / 72.0)));
    f.setWeight(QFont::Normal);
    p.setFont(f);
    p.setPen(QColor(255, 255, 255));
    p.setRenderHint(QPainter::TextAntialiasing);
    p.drawText(rect(), Qt::AlignCenter, caption);
}

void CGdipButton::enterEvent(QEnterEvent *e)
{
    // A disabled button never shows its hover picture. The pointer only lights the
    // button: the keyboard's focus stays where it is, so that what Return answers never
    // depends on where the pointer rests.
    if (isEnabled()) {
        m_hovering = true;
        update();
    }
    QPushButton::enterEvent(e);
}

void CGdipButton::leaveEvent(QEvent *e)
{
    m_hovering = false;
    update();
    QPushButton::leaveEvent(e);
}

void CGdipButton::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    QPushButton::mousePressEvent(e);
}

void CGdipButton::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        m_pressed = false;
        update();
    }
    QPushButton::mouseReleaseEvent(e);
}

// A fast second click is a second click.
void CGdipButton::mouseDoubleClickEvent(QMouseEvent *e)
{
    mousePressEvent(e);
}

bool CGdipButton::isSwallowedKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape || key == Qt::Key_Space;
}

// Space (on release, as every push button does) and Return or Enter press the focused
// button, exactly as a click would. Escape is left to the window the button is in: a
// box answers NO with it, a page ignores it.
void CGdipButton::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        if (isEnabled() && !e->isAutoRepeat())
            click();
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        e->ignore();
        return;
    }
    QPushButton::keyPressEvent(e);
}

void CGdipButton::keyReleaseEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    QPushButton::keyReleaseEvent(e);
}

void CGdipButton::focusInEvent(QFocusEvent *e)
{
    update();
    QPushButton::focusInEvent(e);
}

void CGdipButton::focusOutEvent(QFocusEvent *e)
{
    update();
    QPushButton::focusOutEvent(e);
}

void CGdipButton::changeEvent(QEvent *e)
{
    // However a button is disabled (SetDisabled, or setEnabled on it or a parent), it
    // takes the disabled look and loses its hover and pressed looks; enabled again, it
    // shows its normal picture until the pointer comes over it.
    if (e->type() == QEvent::EnabledChange) {
        m_disabledFlag = !isEnabled();
        if (!isEnabled()) {
            m_pressed = false;
            m_hovering = false;
        }
        update();
    }
    QPushButton::changeEvent(e);
}

} // namespace qv
