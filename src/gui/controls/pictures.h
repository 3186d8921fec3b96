#pragma once
// Pictures from the program's resources, drawn centred or composed off screen.
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRect>

#include <memory>

class QWidget;

namespace qv {

// Holds at most one decoded picture.
class CGdiPlusBitmap {
public:
    enum class Status { Ok, NotLoaded, Missing, DecodeError, ConversionError };

    virtual ~CGdiPlusBitmap() = default;

    void Empty();
    bool isEmpty() const { return m_image.isNull(); }
    const QImage &image() const { return m_image; }
    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }
    Status lastStatus() const { return m_status; }

    // The picture as a plain pixmap, transparent areas black; a null pixmap when the
    // holder is empty.
    QPixmap ToDeviceBitmap() const;

protected:
    QImage m_image;
    mutable Status m_status = Status::NotLoaded;
};

// A holder loaded from a resource ":/<type>/<id>"; it holds the resource bytes for as
// long as the picture lives. Bytes and picture are shared with every other holder of
// the same resource: each picture is decoded once per process.
class CGdiPlusBitmapResource : public CGdiPlusBitmap {
public:
    CGdiPlusBitmapResource() = default;
    CGdiPlusBitmapResource(int id, const char *type) { LoadFromResource(id, type); }
    ~CGdiPlusBitmapResource() override = default;

    // Empties the holder, then loads; true when a picture is held afterwards.
    bool LoadFromResource(int id, const char *type = "PNG");
    void Empty();
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Decodes the PNG resource `id` and draws it once at its own size, centred on the
// client area of `window`, blended by its own transparency.
void DrawPngCentred(const QWidget *window, QPainter &p, int id);
// The same centring over an area of `area` size.
void DrawPngCentred(QSize area, QPainter &p, int id);

// An off-screen surface over a rectangle of a target painter. The caller draws
// through painter() in the target's coordinates; destroying the object copies the
// surface back onto the target at the same place. An empty rectangle covers the
// target's clipping box (or the whole device without clipping).
class CMemDC1 {
public:
    CMemDC1(QPainter *target, const QRect &rect = QRect(), bool copyBackground = false);
    ~CMemDC1();
    CMemDC1(const CMemDC1 &) = delete;
    CMemDC1 &operator=(const CMemDC1 &) = delete;

    QPainter &painter() { return m_offscreen ? *m_painter : *m_target; }
    QPainter *operator->() { return &painter(); }
    const QRect &rect() const { return m_rect; }
    bool isOffscreen() const { return m_offscreen; }
    const QPixmap &surface() const { return m_surface; }

private:
    QPainter *m_target;
    QRect m_rect;
    bool m_offscreen = true;
    QPixmap m_surface;
    std::unique_ptr<QPainter> m_painter;
};

} // namespace qv
