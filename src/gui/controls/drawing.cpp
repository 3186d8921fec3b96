/*
 * Holds the resolution the window is laid out for, converts dialog units to pixels and draws text
 * line by line. While ScreenDpi is 0, layoutDpi asks the screen and recordedDpi falls back to 96.
 * DrawTextLines splits its text first, then hands each line to TextOut.
 */
#include "gui/controls/drawing.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cmath>

namespace qv {

int ScreenDpi = 0;
int FittedBelow96Dpi = 0;

int screenLogicalDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 0;
    return int(std::lround(screen->logicalDotsPerInchX()));
}

int layoutDpi()
{
    return ScreenDpi > 0 ? ScreenDpi : screenLogicalDpi();
}

int recordedDpi()
{
    return ScreenDpi > 0 ? ScreenDpi : 96;
}

int dluToPixelsX(int dlu, int dpi)
{
    // The cast drops the fraction: 7 units at 144 DPI give 15.75, so 15 pixels.
    return int(dlu * 1.5 * (dpi > 0 ? dpi : 96) / 96.0);
}

int dluToPixelsY(int dlu, int dpi)
{
    return int(dlu * 1.625 * (dpi > 0 ? dpi : 96) / 96.0);
}

QStringList SplitTextLines(const QString &text)
{
    QStringList lines;
    if (text.isEmpty())
        return lines;
    qsizetype start = 0;
    while (start <= text.size()) {
        const qsizetype lf = text.indexOf(QLatin1Char('\n'), start);
        QString line = lf < 0 ? text.mid(start) : text.mid(start, lf - start);
        // After a final line feed, start equals the text's size and the rest is empty: "a\n" gives
        // one line, "a\n\nb" three.
        if (lf < 0 && line.isEmpty())
            break;
        qsizetype end = line.size();
        while (end > 0 && line.at(end - 1) == QLatin1Char('\r'))
            --end;
        line.truncate(end);
        lines << line;
        if (lf < 0)
            break;
        start = lf + 1;
    }
    return lines;
}

void TextOut(QPainter &p, int x, int y, const QString &text)
{
    // drawText takes the baseline, so the ascent is added to make y the top.
    p.drawText(QPoint(x, y + QFontMetrics(p.font()).ascent()), text);
}

void DrawTextLines(QPainter &p, const QString &text, QPoint origin, int lineStep)
{
    const QStringList lines = SplitTextLines(text);
    for (int k = 0; k < lines.size(); ++k)
        TextOut(p, origin.x(), origin.y() + k * lineStep, lines.at(k));
}

} // namespace qv
