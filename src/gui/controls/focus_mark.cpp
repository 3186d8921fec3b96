/*
 * Remembers whether a key or a mouse button was pressed last, through one event filter on the
 * application object, and draws the outline for a focused, enabled widget while it was a key.
 */
#include "gui/controls/focus_mark.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPen>
#include <QWidget>

namespace qv {

namespace {

class InputWatcher : public QObject {
public:
    bool keyboard = false;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::KeyPress:
            keyboard = true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            keyboard = false;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, e);
    }
};

InputWatcher *watcher()
{
    static InputWatcher *w = [] {
        auto *made = new InputWatcher;
        // The static is built once, so the first call must come after the application object
        // exists, or no filter gets installed.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            made->setParent(app);
            app->installEventFilter(made);
        }
        return made;
    }();
    return w;
}

} // namespace

bool keyboardInUse()
{
    return watcher()->keyboard;
}

bool showsFocusMark(const QWidget *w)
{
    return w && w->hasFocus() && w->isEnabled() && keyboardInUse();
}

void drawFocusMark(QPainter &p, const QRect &r, int dpi)
{
    const int width = qMax(2, 2 * (dpi > 0 ? dpi : 96) / 96);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(120, 200, 255));
    pen.setWidth(width);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal half = width / 2.0;
    // The pen is centred on its path, so an inset of half its width keeps the outline inside r:
    // 1.5 pixels at 144 DPI, where width is 3.
    const QRectF inner = QRectF(r).adjusted(half, half, -half, -half);
    p.drawRoundedRect(inner, inner.height() / 4, inner.height() / 4);
    p.restore();
}

} // namespace qv
