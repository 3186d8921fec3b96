#pragma once
// The common paint of the four pages: page colour, the background picture stretched
// over the page, and texts from the page's text table centred and shifted by their
// offsets scaled to the screen resolution. Composed off screen, copied once.
#include "gui/controls/drawing.h"
#include "gui/controls/pictures.h"
#include "gui/controls/textitem.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPixmap>

#include <functional>
#include <future>
#include <map>
#include <utility>
#include <vector>

class QWidget;

namespace qv {

struct PageText {
    const TextItem *item;
    QColor colour;
};

enum class TextMode { Lines, SingleRun };

struct PageTexts {
    QList<PageText> texts;
    TextMode mode = TextMode::Lines;
    int lineStepOverride = 0;           // 0: the step from ScaleTextOffset
    bool needsBackground = true;        // texts only over a loaded background
    std::function<void(QPainter &)> beforeTexts;  // extra drawing under the texts
};

// Moves `pos` by the offsets scaled to `dpi` (truncated toward zero) and returns
// the line step for DrawTextLines.
int ScaleTextOffset(QPoint &pos, float offX, float offY, int dpi);
// The same at the screen's resolution now.
int ScaleTextOffset(QPoint &pos, float offX, float offY);

// The font of a text item: Arial, weight 700 or 400, the item's whole points at
// `logicalDpiY`.
QFont MakePageFont(const TextItem &item, int logicalDpiY);

// Where a text item is drawn on a page of `size` at `dpi` (its whole text measured as
// one run, centred, moved by its scaled offsets): the first line's cell, as wide as
// the whole run.
QRect PageTextRect(const TextItem &item, QSize size, int dpi);

// The page colour with the background picture stretched over `size`.
QPixmap ComposeBackdrop(QSize size, const CGdiPlusBitmapResource &background);
// The finished page over `backdrop` (`hasPicture`: it shows a picture), as an image,
// so that it can be made on any thread; the pixmap forms below are made by it.
QImage ComposePageImage(const QImage &backdrop, bool hasPicture, const PageTexts &texts, int dpi);
// Paints the texts (and what goes under them) onto `buffer`, a backdrop.
void PaintPageTexts(QImage &buffer, bool hasPicture, const PageTexts &texts, int dpi);
// The finished page picture of `size`.
QPixmap ComposePage(QSize size, const CGdiPlusBitmapResource &background, const PageTexts &texts, int dpi);
// The same over a backdrop made by ComposeBackdrop (`hasPicture`: it shows a picture).
QPixmap ComposePage(const QPixmap &backdrop, bool hasPicture, const PageTexts &texts, int dpi);

// Paints `page` whole, composed afresh.
void PaintPage(QWidget *page, const CGdiPlusBitmapResource &background, const PageTexts &texts);

// A page's finished pictures, kept between paints: the backdrop is made again only for
// a new size or picture, and each state's page (texts over the backdrop) once per
// size and resolution. A paint then copies just the part it was asked for. Pages can
// be made ahead on worker threads, so that a paint never waits for a composition.
class ComposedPage {
public:
    // Starts making the backdrop for `size` from the picture ":/<type>/<id>" on a
    // worker thread; the first paint at that size takes it from there.
    void prepare(QSize size, const char *type, int id);
    // Starts making the finished page of `stateKey` with `texts` over that backdrop on
    // a worker thread (after prepare(); `texts` must not refer to a widget).
    void prepareState(int stateKey, const PageTexts &texts, int dpi);
    // A page of `stateKey` at `dpi` is made, or being made, over the current backdrop.
    bool hasState(int stateKey, int dpi) const;
    // It is made: a paint in that state copies it without waiting.
    bool isReady(int stateKey, int dpi) const;
    const QPixmap &page(QSize size, int stateKey, const CGdiPlusBitmapResource &background, const PageTexts &texts,
                        int dpi);
    // The same for the picture the page was prepared with, which `background` gives
    // only when it is needed: once the page of `stateKey` is made, a paint neither looks
    // at the picture nor keeps it decoded.
    const QPixmap &page(QSize size, int stateKey, const std::function<const CGdiPlusBitmapResource &()> &background,
                        const PageTexts &texts, int dpi);
    // Keeps only what painting `stateKey` at `dpi` needs: its finished page (taken from
    // its worker when it was made there) and, with `keepBackdrop`, the backdrop that
    // further states are made over (without it, a further state makes the backdrop
    // again first). Pages of other states made so far go. False, with nothing
    // released, while a page or backdrop is still being made on a worker.
    bool keepOnly(int stateKey, int dpi, bool keepBackdrop);
    // Bytes held in finished pages and the backdrop (tests and benchmarks look).
    qint64 heldBytes() const;
    void clear();
    // The device pixels per page pixel the pages are made with (QT_SCALE_FACTOR, a
    // high-resolution screen): drawn at that ratio, they are as sharp as the screen.
    // A new ratio drops what was made.
    void setDevicePixelRatio(qreal dpr);
    qreal devicePixelRatio() const { return m_dpr; }
    // Pages composed so far, here or ahead (a page made ahead counts when it is taken).
    int compositions() const { return m_compositions; }

private:
    struct Ahead {
        int stateKey;
        int dpi;
        std::future<QImage> page;
    };

    const QPixmap &page(QSize size, int stateKey, const std::function<const CGdiPlusBitmapResource &()> &background,
                        const PageTexts &texts, int dpi, const qint64 *picture);
    // Makes `backdrop` the one pages are made over (the pages made so far go).
    void useBackdrop(QImage backdrop, qint64 picture, bool hasPicture, QSize pixels, bool overAhead);
    // The page of (stateKey, dpi) made ahead over that backdrop, taken from its worker;
    // null when there is none.
    QPixmap takeAhead(int stateKey, int dpi);

    // The backdrop the pages are made over: made for m_madePixels from m_picture (a
    // picture's cache key) when m_made; the image itself may have been released.
    QImage m_backdrop;
    bool m_made = false;
    bool m_hasPicture = false;
    QSize m_madePixels;
    // Finished pages over that backdrop by (state key, resolution): the one asked for
    // last.
    std::map<std::pair<int, int>, QPixmap> m_pages;
    std::shared_future<QImage> m_pending;
    QSize m_pendingSize;
    const char *m_pendingType = nullptr;
    int m_pendingId = 0;
    // Pages being made over the pending backdrop, then over m_backdrop once taken.
    std::vector<Ahead> m_ahead;
    bool m_aheadOverBackdrop = false;
    qint64 m_picture = 0;
    int m_compositions = 0;
    qreal m_dpr = 1.0;
    QSize pixelSize(QSize size) const;
};

} // namespace qv
