/*
 * Lays a page's texts over its stretched background and keeps the finished result, so that a
 * repaint can be a plain copy. The free functions do the work: offsets and fonts are scaled by
 * resolution, then PaintPageTexts draws into a QImage. ComposedPage puts a cache and worker tasks
 * around them. prepare() starts the backdrop, prepareState() starts a page over it, page() takes
 * those results or composes on the spot, and keepOnly() drops what is no longer needed. prepare()
 * must come before prepareState(), which does nothing without a pending backdrop.
 */
#include "gui/pages/page_paint.h"

#include "gui/controls/drawing.h"
#include "gui/controls/picture_cache.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstring>

namespace qv {

// Moves `pos` by the item's offset scaled for `dpi` and returns the line step for DrawTextLines.
// Resolutions without a branch of their own, 144 and 0 among them, take the offset unscaled with
// step 60. At 96, x 100 with offset 10 gives 100 + 7.14, so 107, and step 30.
int ScaleTextOffset(QPoint &pos, float offX, float offY, int dpi)
{
    double x = 0, y = 0;
    int step = 60;
    if (dpi > 144) {
        x = pos.x() + offX * 1.2;
        y = pos.y() + offY * (dpi == 168 ? 1.25 : 1.35);
    } else if (dpi == 96 || (dpi > 0 && dpi == FittedBelow96Dpi)) {
        // A window laid out below 96 to fit a scaled screen follows the 96 rule.
        x = pos.x() + offX / 1.4;
        y = pos.y() + offY / 1.4;
        step = 30;
    } else if (dpi == 120) {
        x = pos.x() + offX / 1.35;
        y = pos.y() + offY / 1.15;
        step = 40;
    } else {
        // Unscaled, summed in single precision.
        const float fx = float(pos.x()) + offX;
        const float fy = float(pos.y()) + offY;
        pos = QPoint(int(std::trunc(fx)), int(std::trunc(fy)));
        return step;
    }
    // Truncation goes towards zero, so -3.7 becomes -3 and not -4 as with floor.
    pos = QPoint(int(std::trunc(x)), int(std::trunc(y)));
    return step;
}

int ScaleTextOffset(QPoint &pos, float offX, float offY)
{
    return ScaleTextOffset(pos, offX, offY, layoutDpi());
}

// The size is set in pixels, so the result depends on the resolution passed in and not on the
// paint device. The point size loses its fraction first: 12.9 counts as 12, which gives 16 pixels
// at 96 and 20 at 120.
QFont MakePageFont(const TextItem &item, int logicalDpiY)
{
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setWeight(item.bold ? QFont::Bold : QFont::Normal);
    // Points to pixels, rounded to nearest (MulDiv).
    const int points = int(std::trunc(item.size));
    const int pixels = int(std::lround(double(points) * logicalDpiY / 72.0));
    // Qt accepts only pixel sizes above zero, so a tiny or zero point size still gives a usable
    // font.
    f.setPixelSize(qMax(1, pixels));
    return f;
}

// Repeats the measuring and centring of PaintPageTexts without painting; the two must change
// together, or the rectangle no longer matches the drawn text. The height is that of one line,
// even for a text with line feeds.
QRect PageTextRect(const TextItem &item, QSize size, int dpi)
{
    const QFontMetrics fm(MakePageFont(item, dpi > 0 ? dpi : 96));
    const int cx = fm.horizontalAdvance(item.text);
    const int cy = fm.height();
    QPoint pos((size.width() - cx) / 2, (size.height() - cy) / 2);
    ScaleTextOffset(pos, item.offsetX, item.offsetY, dpi);
    return QRect(pos, QSize(cx, cy));
}

QPixmap ComposeBackdrop(QSize size, const CGdiPlusBitmapResource &background)
{
    return QPixmap::fromImage(composeBackdropImage(size, background.image()));
}

QPixmap ComposePage(QSize size, const CGdiPlusBitmapResource &background, const PageTexts &texts, int dpi)
{
    return ComposePage(ComposeBackdrop(size, background), !background.isEmpty(), texts, dpi);
}

QPixmap ComposePage(const QPixmap &backdrop, bool hasPicture, const PageTexts &texts, int dpi)
{
    return QPixmap::fromImage(ComposePageImage(backdrop.toImage(), hasPicture, texts, dpi));
}

// QImage shares its pixels until written to, so painting on `buffer` detaches it and the caller's
// backdrop stays free of texts for the next state.
QImage ComposePageImage(const QImage &backdrop, bool hasPicture, const PageTexts &texts, int dpi)
{
    QImage buffer = backdrop;
    PaintPageTexts(buffer, hasPicture, texts, dpi);
    return buffer;
}

void PaintPageTexts(QImage &buffer, bool hasPicture, const PageTexts &texts, int dpi)
{
    // Laid out in the page's own (device-independent) pixels; a buffer with a device
    // pixel ratio above 1 takes them at its finer resolution.
    const QSize size = buffer.deviceIndependentSize().toSize();
    QPainter p(&buffer);
    // Texts marked as needing the background are left out when there is no picture, and so is the
    // beforeTexts hook.
    if (hasPicture || !texts.needsBackground) {
        if (texts.beforeTexts)
            texts.beforeTexts(p);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Only the font falls back to the buffer's resolution; ScaleTextOffset still gets the raw
        // `dpi`, so 0 means unscaled offsets.
        const int fontDpi = dpi > 0 ? dpi : buffer.logicalDpiY();
        for (const PageText &t : texts.texts) {
            p.setFont(MakePageFont(*t.item, fontDpi));
            p.setPen(t.colour);
            p.setBackgroundMode(Qt::TransparentMode);
            const QFontMetrics fm(p.font());
            // The whole text measured as one run, line feeds included.
            const int cx = fm.horizontalAdvance(t.item->text);
            const int cy = fm.height();
            QPoint pos((size.width() - cx) / 2, (size.height() - cy) / 2);
            const int step = ScaleTextOffset(pos, t.item->offsetX, t.item->offsetY, dpi);
            if (texts.mode == TextMode::SingleRun)
                TextOut(p, pos.x(), pos.y(), t.item->text);
            else
                DrawTextLines(p, t.item->text, pos, texts.lineStepOverride > 0 ? texts.lineStepOverride : step);
        }
    }
    p.end();
}

// Composes anew at each call and keeps nothing, unlike ComposedPage.
void PaintPage(QWidget *page, const CGdiPlusBitmapResource &background, const PageTexts &texts)
{
    const QPixmap buffer = ComposePage(page->size(), background, texts, layoutDpi());
    QPainter p(page);
    p.drawPixmap(0, 0, buffer);
}

namespace {

// A worker's result is there (taking it would not wait).
template <typename Future>
bool isDone(const Future &f)
{
    // A zero wait only asks for the state, so the caller never blocks here.
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace

// Device pixels for a size in page pixels, rounded: 801 x 600 at ratio 1.25 gives 1001 x 750.
QSize ComposedPage::pixelSize(QSize size) const
{
    return m_dpr == 1.0 ? size : (QSizeF(size) * m_dpr).toSize();
}

// A new ratio makes every held picture the wrong size, so all are dropped, the pending backdrop
// included. The caller has to call prepare() again to have work done ahead.
void ComposedPage::setDevicePixelRatio(qreal dpr)
{
    if (dpr <= 0 || dpr == m_dpr)
        return;
    m_dpr = dpr;
    clear();
}

// Pages made ahead belong to the previous backdrop and are dropped with it. A worker still running
// holds its own copy of the old future, so replacing m_pending does not disturb it.
void ComposedPage::prepare(QSize size, const char *type, int id)
{
    m_pending = backdropInBackground(type, id, pixelSize(size));
    m_pendingSize = size;
    m_pendingType = type;
    m_pendingId = id;
    m_ahead.clear();
    m_aheadOverBackdrop = false;
}

bool ComposedPage::hasState(int stateKey, int dpi) const
{
    if (m_pages.count({stateKey, dpi}))
        return true;
    for (const Ahead &a : m_ahead)
        if (a.stateKey == stateKey && a.dpi == dpi)
            return true;
    return false;
}

// A page already composed is enough by itself; otherwise both the backdrop and this state's worker
// must have finished. A state nobody prepared or painted stays not ready.
bool ComposedPage::isReady(int stateKey, int dpi) const
{
    if (m_pages.count({stateKey, dpi}))
        return true;
    if (!m_pending.valid() || !isDone(m_pending))
        return false;
    for (const Ahead &a : m_ahead)
        if (a.stateKey == stateKey && a.dpi == dpi)
            return isDone(a.page);
    return false;
}

// Starts at most one worker for a state and resolution. The lambda copies what it needs and does
// not touch this object, but the copied texts refer to their items by pointer, so those must stay
// unchanged until the worker ends.
void ComposedPage::prepareState(int stateKey, const PageTexts &texts, int dpi)
{
    // Only over the backdrop being made, or taken from there.
    if (!m_pending.valid() || (m_made && !m_aheadOverBackdrop) || hasState(stateKey, dpi))
        return;
    m_ahead.push_back({stateKey, dpi,
                       std::async(std::launch::async,
                                  [backdrop = m_pending, size = pixelSize(m_pendingSize), type = m_pendingType,
                                   id = m_pendingId, texts, dpi, dpr = m_dpr] {
                                      // While the backdrop is still being made: the page's own memory
                                      // is made ready (a first touch of fresh memory is slow) and the
                                      // fonts are loaded (their texts are laid out once, when drawn).
                                      QImage page(size, QImage::Format_RGB32);
                                      page.fill(Qt::black);
                                      const int fontDpi = dpi > 0 ? dpi : 96;
                                      for (const PageText &t : texts.texts)
                                          QFontMetrics(MakePageFont(*t.item, fontDpi)).ascent();
                                      const bool hasPicture = !cachedPicture(type, id).image.isNull();
                                      // Waits here until the backdrop is finished. The reference
                                      // stays valid because the lambda holds its own copy of the
                                      // future.
                                      const QImage &from = backdrop.get();
                                      // A raw copy into the memory touched above needs the same
                                      // format, size and line length; otherwise a deep copy
                                      // replaces `page`.
                                      if (from.format() == page.format() && from.size() == page.size()
                                          && from.bytesPerLine() == page.bytesPerLine())
                                          std::memcpy(page.bits(), from.constBits(), size_t(from.sizeInBytes()));
                                      else
                                          page = from.copy();
                                      // Must come before the painting, which lays the texts out in
                                      // device-independent pixels.
                                      page.setDevicePixelRatio(dpr);
                                      PaintPageTexts(page, hasPicture, texts, dpi);
                                      return page;
                                  })});
}

// The picture is at hand here, so its cache key is passed along and a changed picture rebuilds the
// backdrop.
const QPixmap &ComposedPage::page(QSize size, int stateKey, const CGdiPlusBitmapResource &background,
                                  const PageTexts &texts, int dpi)
{
    const qint64 picture = background.image().cacheKey();
    return page(size, stateKey, [&background]() -> const CGdiPlusBitmapResource & { return background; }, texts, dpi,
                &picture);
}

// Without a key, a changed picture goes unnoticed until clear(), but `background` is called only
// when something must be composed, which spares decoding a released picture.
const QPixmap &ComposedPage::page(QSize size, int stateKey,
                                  const std::function<const CGdiPlusBitmapResource &()> &background,
                                  const PageTexts &texts, int dpi)
{
    return page(size, stateKey, background, texts, dpi, nullptr);
}

const QPixmap &ComposedPage::page(QSize size, int stateKey,
                                  const std::function<const CGdiPlusBitmapResource &()> &background,
                                  const PageTexts &texts, int dpi, const qint64 *picture)
{
    const QSize pixels = pixelSize(size);
    // Compared in device pixels, so a resize rebuilds the backdrop.
    if (!m_made || m_madePixels != pixels || (picture && m_picture != *picture)) {
        const CGdiPlusBitmapResource &bg = background();
        const qint64 key = bg.image().cacheKey();
        // Made ahead on a worker when the page was set up, or else made here.
        const bool fromPending = m_pending.valid() && m_pendingSize == size && !bg.isEmpty() && m_pendingType
            && cachedPicture(m_pendingType, m_pendingId).image.cacheKey() == key;
        // Pages made ahead lie over the pending backdrop, so they are useless once another one is
        // shown.
        if (!fromPending) {
            m_ahead.clear();
            m_pending = {};
        }
        // The pending backdrop is kept while it is the one shown, for pages made ahead later.
        useBackdrop(fromPending ? m_pending.get() : composeBackdropImage(pixels, bg.image()), key, !bg.isEmpty(),
                    pixels, fromPending);
    }
    const auto key = std::make_pair(stateKey, dpi);
    auto it = m_pages.find(key);
    // The reference returned lasts only until m_pages is next cleared or this entry is erased.
    if (it != m_pages.end())
        return it->second;
    // Only the state asked for last is kept; the backdrop makes the others again.
    m_pages.clear();
    QPixmap made = takeAhead(stateKey, dpi);
    if (made.isNull()) {
        if (m_backdrop.isNull()) {
            // Released once the page was made: made again from the picture.
            const CGdiPlusBitmapResource &bg = background();
            m_backdrop = composeBackdropImage(pixels, bg.image());
            m_backdrop.setDevicePixelRatio(m_dpr);
            m_hasPicture = !bg.isEmpty();
        }
        made = QPixmap::fromImage(ComposePageImage(m_backdrop, m_hasPicture, texts, dpi));
    }
    // Counts pages added to the cache, whether made here or ahead; a repaint from the cache does
    // not count.
    ++m_compositions;
    return m_pages.emplace(key, std::move(made)).first->second;
}

// Finished pages show the old backdrop and are dropped. `overAhead` tells whether the entries in
// m_ahead were painted over this one, which takeAhead() and prepareState() rely on.
void ComposedPage::useBackdrop(QImage backdrop, qint64 picture, bool hasPicture, QSize pixels, bool overAhead)
{
    m_backdrop = std::move(backdrop);
    m_backdrop.setDevicePixelRatio(m_dpr);
    m_picture = picture;
    m_hasPicture = hasPicture;
    m_madePixels = pixels;
    m_made = true;
    m_aheadOverBackdrop = overAhead;
    m_pages.clear();
}

QPixmap ComposedPage::takeAhead(int stateKey, int dpi)
{
    if (!m_aheadOverBackdrop)
        return {};
    for (auto a = m_ahead.begin(); a != m_ahead.end(); ++a) {
        if (a->stateKey == stateKey && a->dpi == dpi) {
            // Waits if the worker is still running. The conversion happens here because workers
            // hand over a QImage; QPixmap belongs to the GUI thread.
            QPixmap made = QPixmap::fromImage(a->page.get());
            m_ahead.erase(a);
            return made;
        }
    }
    return {};
}

// Returns false, with nothing changed, while any worker is unfinished, so the caller can ask again
// later without blocking.
bool ComposedPage::keepOnly(int stateKey, int dpi, bool keepBackdrop)
{
    if (m_pending.valid() && !isDone(m_pending))
        return false;
    for (const Ahead &a : m_ahead)
        if (!isDone(a.page))
            return false;
    if (!m_made && m_pending.valid() && m_pendingType) {
        // Not painted yet: the backdrop and the pages made ahead become the ones painted.
        const QImage picture = cachedPicture(m_pendingType, m_pendingId).image;
        // Without a picture nothing is taken over or dropped, and the first paint composes the
        // page itself.
        if (picture.isNull())
            return true;
        useBackdrop(m_pending.get(), picture.cacheKey(), true, pixelSize(m_pendingSize), true);
    }
    if (!m_made)
        return true;
    const auto key = std::make_pair(stateKey, dpi);
    for (auto p = m_pages.begin(); p != m_pages.end();)
        p = p->first == key ? std::next(p) : m_pages.erase(p);
    if (!m_pages.count(key)) {
        if (QPixmap made = takeAhead(stateKey, dpi); !made.isNull()) {
            m_pages.emplace(key, std::move(made));
            ++m_compositions;
        }
    }
    // The workers' results, and the backdrop they shared, go with them.
    m_ahead.clear();
    m_pending = {};
    m_aheadOverBackdrop = false;
    // The backdrop goes only if the finished page is held; page() composes it again from the
    // picture should another state be asked for.
    if (!keepBackdrop && m_pages.count(key))
        m_backdrop = QImage();
    return true;
}

// Counts the backdrop and finished pages, not the workers' results. A page of 800 x 600 at 32 bits
// adds 1,920,000 bytes.
qint64 ComposedPage::heldBytes() const
{
    qint64 bytes = m_backdrop.sizeInBytes();
    for (const auto &[key, page] : m_pages)
        bytes += qint64(page.width()) * page.height() * page.depth() / 8;
    return bytes;
}

// The pixel ratio and the composition count survive. Dropping the last future of a std::async task
// waits for that task, so this can block while a page is being made ahead.
void ComposedPage::clear()
{
    m_backdrop = QImage();
    m_made = false;
    m_pages.clear();
    m_pending = {};
    m_ahead.clear();
    m_aheadOverBackdrop = false;
}

} // namespace qv
