/*
 * Keeps decoded resource pictures in holders, draws them centred, and lends an off-screen surface
 * for composing. Holders and centred drawing both take their pictures from cachedPicture(), and a
 * failed load shows as a status or as nothing drawn. The off-screen part borrows its target
 * painter, which must stay active until the destructor has drawn through it.
 */
#include "gui/controls/pictures.h"

#include "gui/controls/picture_cache.h"

#include <QPaintDevice>
#include <QWidget>

namespace qv {

void CGdiPlusBitmap::Empty()
{
    m_image = QImage();
    m_status = Status::NotLoaded;
}

QPixmap CGdiPlusBitmap::ToDeviceBitmap() const
{
    if (m_image.isNull())
        return {};
    // Blending over black removes the alpha: white at alpha 128 becomes grey 128.
    QImage flat(m_image.size(), QImage::Format_RGB32);
    flat.fill(Qt::black);
    {
        QPainter p(&flat);
        p.drawImage(0, 0, m_image);
    }
    QPixmap pm = QPixmap::fromImage(flat);
    if (pm.isNull())
        m_status = Status::ConversionError;
    return pm;
}

bool CGdiPlusBitmapResource::LoadFromResource(int id, const char *type)
{
    // Emptied first, so a failed load leaves neither the earlier picture nor its bytes.
    Empty();
    // Decoded once per process; every holder of the same picture shares it.
    const CachedPicture pic = cachedPicture(type, id);
    if (pic.bytes.isEmpty()) {
        m_status = Status::Missing;
        return false;
    }
    if (pic.image.isNull()) {
        m_status = Status::DecodeError;
        return false;
    }
    m_bytes = pic.bytes;
    m_image = pic.image;
    m_status = Status::Ok;
    return true;
}

// Not virtual: a call through the base type clears picture and status but leaves m_bytes.
void CGdiPlusBitmapResource::Empty()
{
    CGdiPlusBitmap::Empty();
    m_bytes.clear();
}

void DrawPngCentred(QSize area, QPainter &p, int id)
{
    const QImage img = cachedPicture("PNG", id).image;
    if (img.isNull())
        return;
    // Integer division truncating toward zero, also for pictures larger than the area.
    const int x = (area.width() - img.width()) / 2;
    // Height 100 with a picture 103 high gives -3 / 2 = -1.
    const int y = (area.height() - img.height()) / 2;
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(x, y, img);
    p.restore();
}

void DrawPngCentred(const QWidget *window, QPainter &p, int id)
{
    DrawPngCentred(window->rect().size(), p, id);
}

CMemDC1::CMemDC1(QPainter *target, const QRect &rect, bool copyBackground) : m_target(target)
{
    QPaintDevice *device = target->device();
    // Printers get no surface: painter() hands out the target itself and the destructor copies
    // nothing.
    if (device && device->devType() == QInternal::Printer) {
        m_offscreen = false;
        m_rect = rect;
        return;
    }
    // Null means width and height both zero; a 0 x 50 rectangle is taken as given.
    if (rect.isNull() || rect == QRect(0, 0, 0, 0)) {
        m_rect = target->hasClipping() ? target->clipBoundingRect().toAlignedRect()
                                       : QRect(0, 0, device ? device->width() : 0, device ? device->height() : 0);
    } else {
        m_rect = rect;
    }
    m_surface = QPixmap(m_rect.size());
    m_surface.fill(Qt::transparent);
    if (copyBackground && device) {
        // Only picture devices can be read back.
        if (device->devType() == QInternal::Image) {
            const QImage *img = static_cast<const QImage *>(device);
            m_surface = QPixmap::fromImage(img->copy(m_rect));
        } else if (device->devType() == QInternal::Pixmap) {
            const QPixmap *pm = static_cast<const QPixmap *>(device);
            m_surface = pm->copy(m_rect);
        }
    }
    m_painter = std::make_unique<QPainter>(&m_surface);
    // The caller draws in the target's coordinates.
    m_painter->translate(-m_rect.topLeft());
}

CMemDC1::~CMemDC1()
{
    if (!m_offscreen)
        return;
    // Ended before the surface is read, so that all drawing has reached it.
    m_painter->end();
    // A plain copy, as a block transfer would do.
    m_target->save();
    // Source mode replaces the target's pixels, so parts left transparent overwrite it too.
    m_target->setCompositionMode(QPainter::CompositionMode_Source);
    m_target->drawPixmap(m_rect.topLeft(), m_surface);
    m_target->restore();
}

} // namespace qv
