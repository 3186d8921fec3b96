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

// The finished page picture of `size`.
QPixmap ComposePage(QSize size, const CGdiPlusBitmapResource &background, const PageTexts &texts, int dpi);

// Paints `page` (from its paintEvent).
void PaintPage(QWidget *page, const CGdiPlusBitmapResource &background, const PageTexts &texts);

} // namespace qv
