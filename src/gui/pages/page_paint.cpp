#include "gui/pages/page_paint.h"

#include "gui/controls/picture_cache.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include <cmath>

namespace qv {

int ScaleTextOffset(QPoint &pos, float offX, float offY, int dpi)
{
    double x = 0, y = 0;
    int step = 60;
    if (dpi > 144) {
        x = pos.x() + offX * 1.2;
        y = pos.y() + offY * (dpi == 168 ? 1.25 : 1.35);
    } else if (dpi == 96) {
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
    pos = QPoint(int(std::trunc(x)), int(std::trunc(y)));
    return step;
}

int ScaleTextOffset(QPoint &pos, float offX, float offY)
{
    return ScaleTextOffset(pos, offX, offY, screenLogicalDpi());
}

QFont MakePageFont(const TextItem &item, int logicalDpiY)
{
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setWeight(item.bold ? QFont::Bold : QFont::Normal);
    // Points to pixels, rounded to nearest (MulDiv).
    const int points = int(std::trunc(item.size));
    const int pixels = int(std::lround(double(points) * logicalDpiY / 72.0));
    f.setPixelSize(qMax(1, pixels));
    return f;
}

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
    QPixmap buffer = backdrop;
    const QSize size = buffer.size();
    QPainter p(&buffer);
    if (hasPicture || !texts.needsBackground) {
        if (texts.beforeTexts)
            texts.beforeTexts(p);
        p.setRenderHint(QPainter::TextAntialiasing);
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
    return buffer;
}

void PaintPage(QWidget *page, const CGdiPlusBitmapResource &background, const PageTexts &texts)
{
    const QPixmap buffer = ComposePage(page->size(), background, texts, screenLogicalDpi());
    QPainter p(page);
    p.drawPixmap(0, 0, buffer);
}

void ComposedPage::prepare(QSize size, const char *type, int id)
{
    m_pending = backdropInBackground(type, id, size);
    m_pendingSize = size;
}

const QPixmap &ComposedPage::page(QSize size, int stateKey, const CGdiPlusBitmapResource &background,
                                  const PageTexts &texts, int dpi)
{
    const qint64 picture = background.image().cacheKey();
    if (m_backdrop.isNull() || m_backdrop.size() != size || m_picture != picture) {
        // Made ahead on a worker when the page was set up, or else made here.
        if (m_pending.valid() && m_pendingSize == size && !background.isEmpty())
            m_backdrop = QPixmap::fromImage(m_pending.get());
        else
            m_backdrop = ComposeBackdrop(size, background);
        m_pending = {};
        m_picture = picture;
        m_page = QPixmap();
    }
    if (m_page.isNull() || m_stateKey != stateKey || m_dpi != dpi) {
        m_page = ComposePage(m_backdrop, !background.isEmpty(), texts, dpi);
        m_stateKey = stateKey;
        m_dpi = dpi;
        ++m_compositions;
    }
    return m_page;
}

void ComposedPage::clear()
{
    m_backdrop = QPixmap();
    m_page = QPixmap();
    m_pending = {};
}

} // namespace qv
