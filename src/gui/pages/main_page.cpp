#include "gui/pages/main_page.h"

#include "gui/controls/picture_cache.h"
#include "gui/pages/help_page.h"
#include "gui/pages/search_page.h"
#include "platform/trace.h"
#include "core/update/update_checker.h"

#include <QMessageBox>
#include <QPainter>
#include <QTimerEvent>

#include <cmath>

namespace qv {

Main *MainPage = nullptr;

const QString Main::kServiceDownText =
    QStringLiteral("The network service (NetworkManager) of\nyour computer could not be reached");

Main::Main(QWidget *parent) : PageBase(parent)
{
    m_start = new CGdipButton(QStringLiteral("START SEARCHING"), this);
    m_tryAgain = new CGdipButton(QStringLiteral("TRY AGAIN"), this);
    m_help = new CGdipButton(this);
    m_home = new CGdipButton(QStringLiteral("        "), this);
    // The font list (1006) takes over a control of the page, so its list stays empty;
    // like push button 1 it is kept hidden and its commands do nothing.
    m_fontList = new CCustComboBox(this, false);
    m_fontList->setObjectName(QStringLiteral("combo1006"));
    m_fontList->hide();
    m_button1 = new QPushButton(QStringLiteral("if  Connect OK"), this);
    m_button1->setObjectName(QStringLiteral("button1"));
    m_button1->setDefault(true);
    m_button1->hide();
    // In the place and look of the Wi-Fi hint.
    m_serviceDown = m_textTable[8];
    // The copy keeps the hint's position and font and changes only the words. It is a member
    // because pageTexts() hands out its address.
    m_serviceDown.text = kServiceDownText;
    m_start->setObjectName(QStringLiteral("button1001"));
    m_tryAgain->setObjectName(QStringLiteral("button1003"));
    m_help->setObjectName(QStringLiteral("button1012"));
    m_home->setObjectName(QStringLiteral("button1015"));
    m_help->setAccessibleName(QStringLiteral("Help"));
    m_home->setAccessibleName(QStringLiteral("Home"));
    connect(m_start, &QPushButton::clicked, this, &Main::OnStartSearching);
    connect(m_tryAgain, &QPushButton::clicked, this, &Main::OnTryAgain);
    connect(m_help, &QPushButton::clicked, this, &Main::OnHelp);
    connect(m_home, &QPushButton::clicked, this, &Main::OnHome);
    MainPage = this;
}

std::vector<PictureId> Main::buttonPictures()
{
    std::vector<PictureId> list;
    for (const auto &pictures : {kStartPictures, kHelpPictures, kHomePictures})
        list.push_back({"PNG", pictures[0]});
    return list;
}

Main::~Main()
{
    // A page created later has taken over the pointer, which must then stay as it is.
    if (MainPage == this)
        MainPage = nullptr;
}

void Main::setUpPage()
{
    setBackground(kBackgroundId, "PNG");
    m_searchState = StateWelcome;
    m_start->LoadImages(kStartPictures[0], kStartPictures[1], kStartPictures[2]);
    m_tryAgain->LoadImages(kStartPictures[0], kStartPictures[0], kStartPictures[0]);
    m_help->LoadImages(kHelpPictures[0], kHelpPictures[1], kHelpPictures[2]);
    m_home->LoadImages(kHomePictures[0], kHomePictures[1], kHomePictures[2]);
    sizeButton(m_start, kWideButtonW, kWideButtonH);
    sizeButton(m_tryAgain, kWideButtonW, kWideButtonH);
    sizeButton(m_help, kRoundButtonW, kRoundButtonH);
    sizeButton(m_home, kRoundButtonW, kRoundButtonH);
    m_start->show();
    m_home->show();
    m_tryAgain->hide();
    m_help->hide();
    placeButtons();
}

void Main::placeButtons()
{
    const int W = width(), H = height();
    const QSize s = m_start->size();
    // Puts the button a little below the middle: with 500 pixels of free height, 250 * 1.2 leaves
    // 300 above it.
    m_start->move((W - s.width()) / 2, int(((H - s.height()) / 2) * 1.2));
    // Both buttons share one rectangle, so the slots show one and hide the other.
    m_tryAgain->setGeometry(m_start->geometry());
    m_home->move(W - m_home->width() - 10, 20);
    // Touches the right edge, with its top 4.2 button heights above the bottom of the page.
    m_help->move(W - m_help->width(), int(H - m_help->height() * 4.2));
}

void Main::MakeReady()
{
    if (m_searchState == StateWelcome)
        m_start->show();
    m_help->show();
    update();
}

void Main::OnStartSearching()
{
    // The animation's pictures, decoded on a worker before its first frame is due.
    if (!m_searchPictures.valid()) {
        std::vector<PictureId> pictures;
        for (int id : SearchFrameIds)
            pictures.push_back({"PNG", id});
        pictures.push_back({"PNG", 181});
        m_searchPictures = decodeAhead(std::move(pictures));
    }
    m_searchState = StateSearching;
    m_help->show();
    m_help->SetDisabled(true);
    m_home->hide();
    m_timer.stop();
    m_timer.start(kFramePeriodMs, this);
    m_fontList->hide();
    m_start->hide();
    m_overlayId = 0;
    exposeTexts();
    update();
}

void Main::OnTryAgain()
{
    m_frameIndex = 0;
    m_tryAgain->hide();
    OnStartSearching();
}

void Main::OnHelp()
{
    m_timer.stop();
    if (m_pages)
        m_pages->showOnly(m_pages->help);
}

void Main::OnHome()
{
    m_searchState = StateWelcome;
    m_help->SetDisabled(false);
}

QRect Main::overlayRect(int pngId) const
{
    // No picture covers no area, so the first frame repaints just its own rectangle.
    if (pngId == 0)
        return {};
    const QSize s = cachedPicture("PNG", pngId).image.size();
    return QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
}

void Main::drawOverlay(int pngId)
{
    // An animation frame repaints only where the old and the new picture lie, unless
    // the page's texts changed since its last paint.
    const QRegion changed = QRegion(overlayRect(m_overlayId)) | overlayRect(pngId);
    // The order matters: the region above needs the old id, the paint event below reads the new
    // one. The region joins both rectangles, so a smaller picture leaves no rim of a larger one
    // behind.
    m_overlayId = pngId;
    if (m_paintedState == m_searchState)
        repaint(changed);
    else
        repaint();
}

void Main::timerEvent(QTimerEvent *e)
{
    if (e->timerId() != m_timer.timerId()) {
        PageBase::timerEvent(e);
        return;
    }
    // The index stays within 0 to 9: the tick that draws picture 9 raises it to 10, falls through
    // the check below and resets it to 0. That same tick also runs the scan, about 1000 ms after
    // the start.
    drawOverlay(SearchFrameIds[size_t(m_frameIndex)]);
    if (++m_frameIndex < int(SearchFrameIds.size()))
        return;

    m_frameIndex = 0;
    m_timer.stop();
    m_tryAgain->hide();
    m_help->show();
    m_home->hide();
    // The scan runs under the searching notice, the bar covered; the Wi-Fi hint only
    // comes when it found nothing.
    drawOverlay(181);
    // The scan holds up the event loop until it returns. Picture 181 is visible meanwhile because
    // drawOverlay() uses repaint(), which paints at once, where update() would wait. With no scan
    // set, the result counts as nothing found.
    const int result = m_scan ? m_scan() : ScanNothing;
    // Must be cleared before the next paint, or the searching notice would cover the texts of the
    // new state.
    m_overlayId = 0;
    if (result == ScanFound) {
        // This page goes behind the search page in the hint state, not in the welcome state;
        // OnHome() sets it back.
        m_searchState = StateWifiHint;
        if (m_pages)
            m_pages->showOnly(m_pages->search);
        m_start->show();
        m_home->show();
        m_help->show();
    } else {
        m_searchState = result == ScanServiceDown ? StateServiceDown : StateWifiHint;
        m_tryAgain->show();
        m_help->SetDisabled(false);
        focusFirstControl(this, false);
        exposeTexts();
        update();
    }
}

void Main::customEvent(QEvent *e)
{
    if (e->type() != MainPageEvent::kType) {
        PageBase::customEvent(e);
        return;
    }
    // The type check above makes this cast valid.
    const int wParam = static_cast<MainPageEvent *>(e)->param();
    if (wParam == 1) {
        // Either hook may be unset: closing is then skipped silently, while an offer leaves a
        // trace line.
        if (m_closeDownloadBox)
            m_closeDownloadBox();
    } else if (m_offerDownload) {
        m_offerDownload(this);
    } else {
        trace("Newer firmware found, no download offer available\n");
    }
}

PageTexts Main::pageTexts(int state) const
{
    PageTexts texts;
    texts.mode = TextMode::Lines;
    const auto &t = m_textTable;
    // Works from the argument, not from m_searchState, so the texts of a state can be asked for
    // while another is showing.
    switch (state) {
    case StateSearching:
        texts.texts = {{&t[0], TextWhite}, {&t[3], TextWhite}};
        texts.lineStepOverride = 40;
        break;
    case StateWifiHint:
    case StateServiceDown:
        // The two failure states share layout and picture and differ only in the second text.
        texts.texts = {{&t[0], TextWhite}, {state == StateServiceDown ? &m_serviceDown : &t[8], TextWhite}};
        texts.lineStepOverride = 40;
        // The page size is captured when the list is built, so a list kept across a resize would
        // centre the picture by the old size.
        texts.beforeTexts = [area = size()](QPainter &p) { DrawPngCentred(area, p, 180); };
        break;
    // Covers the welcome state and every value not named above.
    default:
        texts.texts = {{&t[0], TextWhite}, {&t[1], TextWhite}, {&t[2], TextWhite}};
        break;
    }
    return texts;
}

QList<int> Main::stateKeys() const
{
    return {StateWelcome, StateSearching, StateWifiHint, StateServiceDown};
}

void Main::paintEvent(QPaintEvent *e)
{
    paintPage(e);
    // Tells drawOverlay() which texts are on screen; while this equals the current state, a frame
    // may repaint the picture area alone.
    m_paintedState = m_searchState;
    // Drawn after the page, so the picture lies over the background and texts.
    if (m_overlayId != 0) {
        QPainter p(this);
        DrawPngCentred(this, p, m_overlayId);
    }
}

} // namespace qv
