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

#include <chrono>

namespace qv {

namespace {

QMutex g_mutex;
// Each picture's decoding, finished or under way: a second caller waits for the first
// one's result instead of decoding the same picture again.
QHash<QString, std::shared_future<CachedPicture>> g_cache;

// The format the picture's first bytes tell, so that the reader goes straight to its
// decoder instead of loading every image plugin to ask each whether it reads it.
QByteArray formatOf(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArrayLiteral("png");
    if (bytes.startsWith("\xff\xd8\xff"))
        return QByteArrayLiteral("jpeg");
    return {};
}

CachedPicture decode(const char *type, int id)
{
    CachedPicture pic;
    pic.bytes = loadResource(type, id);
    if (!pic.bytes.isEmpty()) {
        // Decoded as stored: no colour management, no orientation applied.
        QBuffer buffer(&pic.bytes);
        buffer.open(QIODevice::ReadOnly);
        const QByteArray format = formatOf(pic.bytes);
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(format.isEmpty());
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
    std::promise<CachedPicture> decoding;
    std::shared_future<CachedPicture> known;
    {
        QMutexLocker lock(&g_mutex);
        const auto it = g_cache.constFind(key);
        if (it != g_cache.cend())
            known = *it;
        else
            g_cache.insert(key, decoding.get_future().share());
    }
    if (known.valid())
        return known.get();
    const CachedPicture pic = decode(type, id);
    decoding.set_value(pic);
    return pic;
}

void forgetPicture(const char *type, int id)
{
    const QString key = resourcePath(type, id);
    QMutexLocker lock(&g_mutex);
    const auto it = g_cache.find(key);
    if (it != g_cache.end() && it->wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        g_cache.erase(it);
}

std::future<void> decodeAhead(std::vector<PictureId> pictures)
{
    return std::async(std::launch::async, [pictures = std::move(pictures)] {
        for (const PictureId &p : pictures)
            cachedPicture(p.type, p.id);
    });
}

namespace {

QImage pageColoured(QSize size)
{
    QImage buffer(size, QImage::Format_RGB32);
    buffer.fill(PageColor);
    return buffer;
}

void stretchOnto(QImage &buffer, const QImage &picture)
{
    const QSize size = buffer.size();
    if (!picture.isNull()) {
        // An opaque picture is its own flattened copy.
        QImage flat;
        if (picture.format() == QImage::Format_RGB32) {
            flat = picture;
        } else {
            flat = QImage(picture.size(), QImage::Format_RGB32);
            flat.fill(Qt::black);
            QPainter p(&flat);
            p.drawImage(0, 0, picture);
        }
        QPainter p(&buffer);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(QPoint(0, 0), size), flat, flat.rect());
    }
}

} // namespace

QImage composeBackdropImage(QSize size, const QImage &picture)
{
    QImage buffer = pageColoured(size);
    stretchOnto(buffer, picture);
    return buffer;
}

std::shared_future<QImage> backdropInBackground(const char *type, int id, QSize size)
{
    return std::async(std::launch::async, [type, id, size] {
               // The buffer first: its memory is made ready while the picture may still be
               // being decoded on another thread.
               QImage buffer = pageColoured(size);
               stretchOnto(buffer, cachedPicture(type, id).image);
               return buffer;
           })
        .share();
}

} // namespace qv
