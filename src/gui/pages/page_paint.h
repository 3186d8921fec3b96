#pragma once
// The common paint of the four pages: page colour, the background picture stretched
// over the page, and texts from the page's text table centred and shifted by their
// offsets scaled to the screen resolution. Composed off screen, copied once.
#include "gui/controls/drawing.h"
#include "gui/controls/pictures.h"
#include "core/textitem.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPixmap>

#include <functional>
#include <future>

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
// The finished page picture of `size`.
QPixmap ComposePage(QSize size, const CGdiPlusBitmapResource &background, const PageTexts &texts, int dpi);
// The same over a backdrop made by ComposeBackdrop (`hasPicture`: it shows a picture).
QPixmap ComposePage(const QPixmap &backdrop, bool hasPicture, const PageTexts &texts, int dpi);

// Paints `page` whole, composed afresh.
void PaintPage(QWidget *page, const CGdiPlusBitmapResource &background, const PageTexts &texts);

// A page's finished picture, kept between paints: the backdrop is made again only
// for a new size or picture, the texts only when the page's state key, the size or
// the resolution changed. A paint then copies just the part it was asked for.
class ComposedPage {
public:
    // Starts making the backdrop for `size` from the picture ":/<type>/<id>" on a
    // worker thread; the first paint at that size takes it from there.
    void prepare(QSize size, const char *type, int id);
    const QPixmap &page(QSize size, int stateKey, const CGdiPlusBitmapResource &background, const PageTexts &texts,
                        int dpi);
    void clear();
    int compositions() const { return m_compositions; }

private:
    QPixmap m_backdrop;
    QPixmap m_page;
    std::shared_future<QImage> m_pending;
    QSize m_pendingSize;
    qint64 m_picture = 0;
    int m_stateKey = 0;
    int m_dpi = 0;
    int m_compositions = 0;
};

} // namespace qv
