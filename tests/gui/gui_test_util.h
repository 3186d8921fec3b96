#pragma once
// Pixel helpers for the window's tests.
#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdlib>

namespace qvtest {

inline bool near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// True when some pixel of `area` has `colour` (within `tolerance` per channel).
inline bool hasColour(const QImage &img, QRect area, QColor colour, int tolerance = 0)
{
    area = area.intersected(img.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(img.pixelColor(x, y), colour, tolerance))
                return true;
    return false;
}

} // namespace qvtest
