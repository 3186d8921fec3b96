#include "gui/pages/page_base.h"

#include "gui/controls/drawing.h"
#include "gui/controls/image_button.h"
#include "gui/pages/device_page.h"
#include "gui/pages/help_page.h"
#include "gui/pages/main_page.h"
#include "gui/pages/search_page.h"
#include "gui/pages/text_table.h"

#include <QKeyEvent>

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
    if (page)
        page->show();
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
}

void PageBase::keyPressEvent(QKeyEvent *e)
{
    // Enter, Escape and Space never press a button or close a window here.
    if (CGdipButton::isSwallowedKey(e->key())) {
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void PageBase::sizeButton(CGdipButton *b, int wDlu, int hDlu)
{
    const int dpi = ScreenDpi > 0 ? ScreenDpi : 96;
    b->resize(dluToPixelsX(wDlu, dpi), dluToPixelsY(hDlu, dpi));
}

} // namespace qv
