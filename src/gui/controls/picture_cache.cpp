#include "gui/controls/picture_cache.h"

#include "gui/controls/drawing.h"
#include "platform/resources.h"

#include <QBuffer>
#include <QColorSpace>
#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>

namespace qv {

namespace {

QMutex g_mutex;
QHash<QString, CachedPicture> g_cache;

CachedPicture decode(const char *type, int id)
{
    CachedPicture pic;
    pic.bytes = loadResource(type, id);
    if (!pic.bytes.isEmpty()) {
        // Decoded as stored: no colour management, no orientation applied.
        QBuffer buffer(&pic.bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(false);
        pic.image = reader.read();
        pic.image.setColorSpace(QColorSpace());
    }
    return pic;
}

} // namespace

CachedPicture cachedPicture(const char *type, int id)
{
    const QString key = resourcePath(type, id);
    {
        QMutexLocker lock(&g_mutex);
        const auto it = g_cache.constFind(key);
        if (it != g_cache.cend())
            return *it;
    }
    // Decoded outside the lock; when two threads race, the first result stays.
    CachedPicture pic = decode(type, id);
    QMutexLocker lock(&g_mutex);
    const auto it = g_cache.constFind(key);
    if (it != g_cache.cend())
        return *it;
    g_cache.insert(key, pic);
    return pic;
}

QImage composeBackdropImage(QSize size, const QImage &picture)
{
    QImage buffer(size, QImage::Format_RGB32);
    buffer.fill(PageColor);
    if (!picture.isNull()) {
        QImage flat(picture.size(), QImage::Format_RGB32);
        flat.fill(Qt::black);
        {
            QPainter p(&flat);
            p.drawImage(0, 0, picture);
        }
        QPainter p(&buffer);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(QPoint(0, 0), size), flat, flat.rect());
    }
    return buffer;
}

std::shared_future<QImage> backdropInBackground(const char *type, int id, QSize size)
{
    return std::async(std::launch::async, [type, id, size] {
               return composeBackdropImage(size, cachedPicture(type, id).image);
           })
        .share();
}

} // namespace qv
