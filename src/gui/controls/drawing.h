#pragma once
// Colours, screen resolution and the line-by-line text drawer shared by the pages
// and the tool's dialogs.
#include <QColor>
#include <QPoint>
#include <QStringList>

class QPainter;

namespace qv {

// The dark grey of every page and list background.
inline const QColor PageColor(55, 58, 63);
inline const QColor TextWhite(255, 255, 255);
inline const QColor TextLightBlue(130, 168, 207);
inline const QColor TextYellow(255, 242, 0);

// Horizontal pixels per logical inch of the screen, recorded once at start-up
// (0 when no screen could be asked).
extern int ScreenDpi;
// The resolution below 96 the window was laid out for to fit a screen whose free
// area is small in its own pixels (a scaled one), or 0: the page rules treat it as 96.
extern int FittedBelow96Dpi;

// The primary screen's horizontal logical resolution now, rounded; 0 without a screen.
int screenLogicalDpi();

// The resolution the window is laid out and drawn for: ScreenDpi once it is recorded
// (which is below the screen's own when the window had to be scaled down to fit the
// screen), else the screen's resolution now.
int layoutDpi();
// ScreenDpi once it is recorded, else 96 (the resolution the pictures are made for).
int recordedDpi();

// Dialog units to pixels at `dpi` (x: 1.5 px per unit, y: 1.625 px per unit at 96 DPI).
int dluToPixelsX(int dlu, int dpi);
int dluToPixelsY(int dlu, int dpi);

// The lines DrawTextLines draws: split at line feeds (an empty piece before a line
// feed is a line, a trailing empty piece is not), trailing carriage returns cut.
QStringList SplitTextLines(const QString &text);

// Draws `text` with its cell's top-left corner at (x, y) in the painter's font.
void TextOut(QPainter &p, int x, int y, const QString &text);

// Draws a text line by line: line k at (origin.x, origin.y + k * lineStep), in the
// painter's current font and pen.
void DrawTextLines(QPainter &p, const QString &text, QPoint origin, int lineStep);

} // namespace qv
