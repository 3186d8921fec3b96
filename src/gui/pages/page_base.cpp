#include "gui/pages/page_base.h"

#include "gui/controls/drawing.h"
#include "gui/controls/image_button.h"
#include "gui/controls/picture_cache.h"
#include "gui/pages/device_page.h"
#include "gui/pages/help_page.h"
#include "gui/pages/main_page.h"
#include "gui/pages/page_accessible.h"
#include "gui/pages/search_page.h"
#include "gui/pages/text_table.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

namespace qv {

QList<QWidget *> PageSet::all() const
{
    return {main, search, device, help};
}

void PageSet::showOnly(QWidget *page) const
{
    for (QWidget *w : all())
        if (w && w != page)
            w->hide();
    if (page) {
        page->show();
        focusFirstControl(page, false);
    }
}

bool focusFirstControl(QWidget *page, bool keep)
{
    QWidget *focused = QApplication::focusWidget();
    if (keep && focused && page->isAncestorOf(focused) && focused->isVisible() && focused->isEnabled())
        return true;
    auto *base = qobject_cast<PageBase *>(page);
    const QList<QWidget *> controls = base ? base->controls() : QList<QWidget *>();
    for (QWidget *w : controls) {
        if (!w || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        w->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return false;
}

void PageBase::orderControls()
{
    const QList<QWidget *> list = controls();
    for (qsizetype i = 1; i < list.size(); ++i)
        QWidget::setTabOrder(list.at(i - 1), list.at(i));
}

void PageSet::goHome() const
{
    if (main) {
        main->setSearchState(Main::StateWelcome);
        main->helpButton()->SetDisabled(false);
        // The welcome state shows START SEARCHING, never the TRY AGAIN of a search
        // that found nothing.
        if (main->tryAgainButton()->isVisibleTo(main)) {
            main->tryAgainButton()->hide();
            main->startButton()->show();
            main->homeButton()->show();
        }
    }
    showOnly(main);
}

PageBase::PageBase(QWidget *parent) : QWidget(parent), m_textTable(TextTable())
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    installPageAccessibility();
}

void PageBase::setUp()
{
    if (m_setUp)
        return;
    m_setUp = true;
    setUpPage();
    orderControls();
    exposeTexts();
}

void PageBase::exposeTexts()
{
    const PageTexts texts = pageTexts(stateKey());
    QStringList lines;
    for (const PageText &t : texts.texts)
        if (t.item && !t.item->text.trimmed().isEmpty())
            lines << t.item->text.simplified();
    if (lines.isEmpty())
        return;
    // The first text is the kit's name on every page; the heading follows it.
    const QString name = lines.size() > 1 ? lines.at(1) : lines.at(0);
    const QString description = lines.join(QLatin1Char('\n'));
    if (accessibleName() != name)
        setAccessibleName(name);
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}

void PageBase::setVisible(bool visible)
{
    if (visible)
        setUp();
    QWidget::setVisible(visible);
}

void PageBase::keyPressEvent(QKeyEvent *e)
{
    // Enter, Escape and Space that no control of the page took never close a window.
    if (CGdipButton::isSwallowedKey(e->key())) {
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void PageBase::setBackground(int id, const char *type)
{
    m_background.Empty();
    m_backgroundId = id;
    m_backgroundType = type;
    m_backgroundLoaded = false;
    m_composed.clear();
    m_composed.setDevicePixelRatio(devicePixelRatioF());
    // The picture is decoded and stretched on a worker meanwhile, and the page's texts
    // put over it, so that neither the start nor a page's first showing waits for it.
    m_composed.prepare(size(), type, id);
    m_composed.prepareState(stateKey(), pageTexts(stateKey()), layoutDpi());
}

bool PageBase::prepareButtonSurfaces()
{
    if (!m_setUp || m_keepsOnlyItsState)
        return true;
    const int dpi = layoutDpi();
    if (!m_composed.isReady(stateKey(), dpi))
        return false;
    const QList<int> keys = stateKeys();
    // A button's surfaces hold the page's pixels behind it as they are when they are
    // built. A page with one state makes them all now; one with further states, whose
    // other states are made only when they are first shown, leaves each button to
    // make its own at its first paint, over the state shown then.
    if (keys.size() == 1)
        for (CGdipButton *b : findChildren<CGdipButton *>(Qt::FindDirectChildrenOnly))
            b->prepareSurfaces();
    // From now on only the state shown is kept made; a page with further states keeps
    // its backdrop to make them quickly. The picture itself is decoded again only if
    // the page must be made at another size or resolution.
    if (!m_composed.keepOnly(stateKey(), dpi, keys.size() > 1))
        return false;
    releaseBackground();
    m_keepsOnlyItsState = true;
    return true;
}

void PageBase::releaseBackground()
{
    if (!m_backgroundType)
        return;
    m_background.Empty();
    m_backgroundLoaded = false;
    forgetPicture(m_backgroundType, m_backgroundId);
}

const CGdiPlusBitmapResource &PageBase::background() const
{
    if (!m_backgroundLoaded) {
        m_backgroundLoaded = true;
        m_background.LoadFromResource(m_backgroundId, m_backgroundType);
    }
    return m_background;
}

void PageBase::paintPage(QPaintEvent *e)
{
    const int key = stateKey();
    const qreal dpr = devicePixelRatioF();
    if (dpr != m_composed.devicePixelRatio()) {
        // Moved to a screen of another pixel ratio: made again at the new one.
        m_composed.setDevicePixelRatio(dpr);
        m_composed.prepare(size(), m_backgroundType, m_backgroundId);
    }
    const QPixmap &page = m_composed.page(
        size(), key, [this]() -> const CGdiPlusBitmapResource & { return background(); }, pageTexts(key), layoutDpi());
    exposeTexts();
    QPainter p(this);
    for (const QRect &r : e->region())
        p.drawPixmap(QRectF(r), page, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
}

void PageBase::sizeButton(CGdipButton *b, int wDlu, int hDlu)
{
    const int dpi = recordedDpi();
    b->resize(dluToPixelsX(wDlu, dpi), dluToPixelsY(hDlu, dpi));
}

} // namespace qv
