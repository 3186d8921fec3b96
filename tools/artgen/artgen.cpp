// qv-artgen OUTDIR: draws the window's pictures into OUTDIR.
//
//   png_<id>.png     page backgrounds 199, 200 (840 x 640, no alpha), button sets,
//                    animation frames 170..179 and the bars 180, 181
//   rcdata_<id>.jpg  page backgrounds 135, 139 (840 x 640 JPEG)
//   icon_<id>.png    app icons 128, 152; signal icons 153..155; busy icons 192..195
//
// One palette for everything: the page grey RGB(55,58,63) with slightly lighter and
// darker shades, a calm blue for actions and the page's light blue for outlines.
// Nothing here uses fonts, so the output is the same on every machine.
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

const QColor kPage(55, 58, 63);
const QColor kPageLight(72, 76, 83);
const QColor kPageDark(38, 40, 44);
const QColor kLightBlue(130, 168, 207);
const QColor kBlue(41, 121, 201);
const QColor kBlueLight(66, 146, 226);
const QColor kBlueDark(28, 88, 152);
const QColor kTrack(92, 97, 105);
const QColor kWhite(255, 255, 255);

QString g_out;
int g_failures = 0;

QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void save(const QImage &img, const QString &name, const char *format, int quality = -1)
{
    const QString path = g_out + QLatin1Char('/') + name;
    if (!img.save(path, format, quality)) {
        std::fprintf(stderr, "qv-artgen: cannot write %s\n", qPrintable(path));
        ++g_failures;
    }
}

void savePng(const QImage &img, int id) { save(img, QStringLiteral("png_%1.png").arg(id), "PNG"); }
void saveIcon(const QImage &img, int id) { save(img, QStringLiteral("icon_%1.png").arg(id), "PNG"); }

QColor withAlpha(QColor c, int a)
{
    c.setAlpha(a);
    return c;
}

// ---------------------------------------------------------------- backgrounds

// The common ground of every page: a soft vertical gradient around the page grey, a
// darker rim, and a faint header rule under the title area.
void paintGround(QPainter &p, int w, int h)
{
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0.0, QColor(63, 67, 73));
    g.setColorAt(0.45, kPage);
    g.setColorAt(1.0, QColor(45, 48, 53));
    p.fillRect(0, 0, w, h, g);

    QRadialGradient v(w / 2.0, h * 0.45, w * 0.75);
    v.setColorAt(0.0, QColor(0, 0, 0, 0));
    v.setColorAt(0.7, QColor(0, 0, 0, 0));
    v.setColorAt(1.0, QColor(0, 0, 0, 70));
    p.fillRect(0, 0, w, h, v);

    // Header band and its thin rule.
    QLinearGradient band(0, 0, 0, 96);
    band.setColorAt(0.0, QColor(255, 255, 255, 10));
    band.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillRect(0, 0, w, 96, band);
    QLinearGradient rule(0, 0, w, 0);
    rule.setColorAt(0.0, withAlpha(kLightBlue, 0));
    rule.setColorAt(0.5, withAlpha(kLightBlue, 90));
    rule.setColorAt(1.0, withAlpha(kLightBlue, 0));
    p.fillRect(QRectF(w * 0.1, 96, w * 0.8, 1.2), rule);

    // A faint footer rule.
    p.fillRect(QRectF(w * 0.25, h - 34, w * 0.5, 1.0), QColor(255, 255, 255, 14));
}

void arcs(QPainter &p, QPointF c, int count, double r0, double step, int alpha, double a0, double span)
{
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < count; ++i) {
        const double r = r0 + i * step;
        p.setPen(QPen(withAlpha(kLightBlue, qMax(4, alpha - i * alpha / (count + 1))), 2.0));
        p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), int(a0 * 16), int(span * 16));
    }
}

QImage background(const std::function<void(QPainter &, int, int)> &motif)
{
    const int w = 840, h = 640;
    QImage img = canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    paintGround(p, w, h);
    motif(p, w, h);
    p.end();
    return img.convertToFormat(QImage::Format_RGB888);
}

// Main page: rings spreading from the lower right, the idea of a search.
void motifMain(QPainter &p, int w, int h)
{
    arcs(p, QPointF(w * 0.93, h * 1.02), 7, 70, 58, 34, 90, 90);
    QRadialGradient glow(w / 2.0, h * 0.62, w * 0.42);
    glow.setColorAt(0.0, withAlpha(kBlue, 26));
    glow.setColorAt(1.0, withAlpha(kBlue, 0));
    p.fillRect(0, 0, w, h, glow);
}

// Network choice page: Wi-Fi waves in the lower left.
void motifSearch(QPainter &p, int w, int h)
{
    arcs(p, QPointF(w * 0.06, h * 1.0), 6, 60, 52, 30, 0, 90);
    arcs(p, QPointF(w * 0.94, h * 0.0), 4, 50, 46, 18, 180, 90);
}

// Device page: two units joined by a dotted link along the bottom.
void motifDevice(QPainter &p, int w, int h)
{
    const QColor line = withAlpha(kLightBlue, 30);
    p.setPen(QPen(line, 2));
    p.setBrush(Qt::NoBrush);
    const QRectF left(w * 0.08, h * 0.80, 90, 56), right(w * 0.92 - 90, h * 0.80, 90, 56);
    p.drawRoundedRect(left, 10, 10);
    p.drawRoundedRect(right, 10, 10);
    QPen dots(line, 3, Qt::DotLine, Qt::RoundCap);
    p.setPen(dots);
    p.drawLine(QPointF(left.right() + 16, left.center().y()), QPointF(right.left() - 16, right.center().y()));
    arcs(p, left.center(), 2, 56, 20, 22, 20, 50);
    arcs(p, right.center(), 2, 56, 20, 22, 110, 50);
}

// Help page: a quiet grid of dots.
void motifHelp(QPainter &p, int w, int h)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 14));
    for (int y = 130; y < h - 40; y += 28)
        for (int x = 28; x < w; x += 28)
            p.drawEllipse(QPointF(x, y), 1.2, 1.2);
}

// ---------------------------------------------------------------- buttons

enum class Look { Normal, Hover, Pressed };

// 360 x 60: the wide action button, a rounded blue bar.
QImage wideButton(Look look)
{
    const int w = 360, h = 60;
    QImage img = canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor top = look == Look::Hover ? kBlueLight : look == Look::Pressed ? kBlueDark : kBlue;
    const QColor bottom = top.darker(look == Look::Pressed ? 108 : 118);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    const QRectF r(2, 3, w - 4, h - 6);
    // Soft shadow under the bar.
    if (look != Look::Pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 60));
        p.drawRoundedRect(r.translated(0, 2), r.height() / 2, r.height() / 2);
    }
    p.setBrush(g);
    p.setPen(QPen(look == Look::Pressed ? top.darker(130) : top.lighter(125), 1.2));
    p.drawRoundedRect(look == Look::Pressed ? r.translated(0, 1) : r, r.height() / 2, r.height() / 2);
    p.end();
    return img;
}

// 192 x 60: the message box's answer button, a rounded grey-blue pill.
QImage boxButton(Look look)
{
    const int w = 192, h = 60;
    QImage img = canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = look == Look::Hover ? QColor(58, 132, 208) : look == Look::Pressed ? QColor(32, 92, 156)
                                                                                           : QColor(74, 80, 90);
    const QRectF r(3, 4, w - 6, h - 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    p.drawRoundedRect(r.translated(0, 2), 14, 14);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, base.lighter(112));
    g.setColorAt(1, base.darker(110));
    p.setBrush(g);
    p.setPen(QPen(look == Look::Normal ? withAlpha(kLightBlue, 150) : base.lighter(130), 1.5));
    p.drawRoundedRect(r, 14, 14);
    p.end();
    return img;
}

// 66 x 50: the round navigation buttons; `glyph` draws the symbol in a 50 x 50 box.
QImage roundButton(Look look, const std::function<void(QPainter &, const QColor &)> &glyph)
{
    const int w = 66, h = 50;
    QImage img = canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(w / 2.0 - 21, 4, 42, 42);
    const QColor fill = look == Look::Hover ? kBlue : look == Look::Pressed ? kBlueDark : QColor(66, 70, 77, 230);
    const QColor edge = look == Look::Normal ? kLightBlue : kBlueLight;
    p.setBrush(fill);
    p.setPen(QPen(edge, 2));
    p.drawEllipse(disc);
    p.translate(w / 2.0 - 25, 0);
    glyph(p, look == Look::Normal ? QColor(225, 232, 240) : kWhite);
    p.end();
    return img;
}

void glyphInfo(QPainter &p, const QColor &c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(25, 15.5), 2.8, 2.8);
    p.drawRoundedRect(QRectF(22.7, 21, 4.6, 15), 1.5, 1.5);
    p.drawRoundedRect(QRectF(20, 34.5, 10, 2.6), 1, 1);
    p.drawRoundedRect(QRectF(20, 21, 5, 2.4), 1, 1);
}

void glyphHome(QPainter &p, const QColor &c)
{
    QPainterPath roof;
    roof.moveTo(13, 25);
    roof.lineTo(25, 13.5);
    roof.lineTo(37, 25);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(roof);
    QPainterPath body;
    body.moveTo(16.5, 23);
    body.lineTo(16.5, 36);
    body.lineTo(22.5, 36);
    body.lineTo(22.5, 29);
    body.lineTo(27.5, 29);
    body.lineTo(27.5, 36);
    body.lineTo(33.5, 36);
    body.lineTo(33.5, 23);
    p.setPen(QPen(c, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(body);
}

void glyphBack(QPainter &p, const QColor &c)
{
    p.setPen(QPen(c, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath arrow;
    arrow.moveTo(24, 16);
    arrow.lineTo(15, 25);
    arrow.lineTo(24, 34);
    p.drawPath(arrow);
    p.drawLine(QPointF(16, 25), QPointF(35, 25));
}

// ---------------------------------------------------------------- bars

// 502 x 22 (or 501 x 29): the searching bar; `fill` is the blue share (0..1).
QImage bar(int w, int h, double fill)
{
    QImage img = canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(1, h / 2.0 - 6, w - 2, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(kTrack);
    p.drawRoundedRect(track, 6, 6);
    if (fill > 0) {
        QLinearGradient g(0, 0, w, 0);
        g.setColorAt(0, kBlueDark);
        g.setColorAt(1, kBlueLight);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(track.left(), track.top(), qMax(12.0, track.width() * fill), track.height()), 6, 6);
    }
    p.end();
    return img;
}

// 501 x 29: the bar broken in two, a short blue start on the left half.
QImage brokenBar()
{
    const int w = 501, h = 29;
    QImage img = canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double cy = h / 2.0;
    // Left piece, tilted down at its broken end.
    QPainterPath left;
    left.moveTo(7, cy - 6);
    left.lineTo(238, cy - 6);
    left.lineTo(232, cy - 1);
    left.lineTo(244, cy + 3);
    left.lineTo(236, cy + 6);
    left.lineTo(7, cy + 6);
    left.arcTo(QRectF(1, cy - 6, 12, 12), 270, -180);
    p.setPen(Qt::NoPen);
    p.setBrush(kTrack);
    p.save();
    p.translate(0, 0);
    p.drawPath(left);
    p.restore();
    QPainterPath right;
    right.moveTo(258, cy - 4);
    right.lineTo(250, cy + 1);
    right.lineTo(262, cy + 5);
    right.lineTo(256, cy + 8);
    right.lineTo(494, cy + 8);
    right.arcTo(QRectF(488, cy - 4, 12, 12), 270, 180);
    right.closeSubpath();
    p.drawPath(right);
    // Blue start.
    QLinearGradient g(0, 0, 90, 0);
    g.setColorAt(0, kBlueDark);
    g.setColorAt(1, kBlueLight);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1, cy - 6, 86, 12), 6, 6);
    // Spark at the break.
    p.setPen(QPen(QColor(255, 196, 70), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(246, 3), QPointF(249, 8));
    p.drawLine(QPointF(252, h - 3), QPointF(249, h - 8));
    p.end();
    return img;
}

// 502 x 22 in the page colour: laid over the animation bar to clear it.
QImage coverBar()
{
    QImage img(502, 22, QImage::Format_ARGB32_Premultiplied);
    img.fill(kPage);
    return img;
}

// ---------------------------------------------------------------- icons

// Signal strength, 32 x 32: `level` of three Wi-Fi arcs lit.
QImage signalIcon(int level)
{
    QImage img = canvas(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(16, 27);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        const double r = 7 + i * 7;
        p.setPen(QPen(i < level ? kWhite : QColor(110, 116, 125), 3.2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    p.drawEllipse(c, 2.6, 2.6);
    p.end();
    return img;
}

// Busy, 32 x 32: eight dots with a bright head; `frame` turns it by 90 degrees.
QImage busyIcon(int frame)
{
    QImage img = canvas(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(16, 16);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        const double a = (i * 45.0 + frame * 90.0) * M_PI / 180.0;
        // dot 0 leads; the tail fades behind it.
        const int alpha = 255 - i * 26;
        p.setBrush(withAlpha(i < 2 ? kBlueLight : kLightBlue, alpha));
        const double r = i == 0 ? 3.4 : 2.8 - i * 0.12;
        p.drawEllipse(QPointF(11 * std::cos(a), -11 * std::sin(a)), r, r);
    }
    p.end();
    return img;
}

// The tool's icon: two units on a dark tile with an upward arrow between them.
QImage appIcon(int size)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    QLinearGradient g(0, 0, 0, 256);
    g.setColorAt(0, QColor(70, 75, 83));
    g.setColorAt(1, QColor(40, 43, 48));
    p.setPen(QPen(kLightBlue, 6));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(10, 10, 236, 236), 48, 48);
    // Two units.
    p.setPen(QPen(kWhite, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(255, 255, 255, 30));
    p.drawRoundedRect(QRectF(38, 150, 64, 52), 10, 10);
    p.drawRoundedRect(QRectF(154, 150, 64, 52), 10, 10);
    // Upward arrow.
    p.setPen(Qt::NoPen);
    QLinearGradient ag(0, 50, 0, 200);
    ag.setColorAt(0, kBlueLight);
    ag.setColorAt(1, kBlue);
    p.setBrush(ag);
    QPainterPath arrow;
    arrow.moveTo(128, 44);
    arrow.lineTo(176, 100);
    arrow.lineTo(146, 100);
    arrow.lineTo(146, 196);
    arrow.lineTo(110, 196);
    arrow.lineTo(110, 100);
    arrow.lineTo(80, 100);
    arrow.closeSubpath();
    p.drawPath(arrow);
    p.end();
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // qv-artgen --app-icons DIR NAME SIZE...: the tool's icon for the desktop's icon
    // theme, as DIR/<size>x<size>/apps/NAME.png.
    if (argc >= 5 && std::strcmp(argv[1], "--app-icons") == 0) {
        for (int i = 4; i < argc; ++i) {
            const int size = std::atoi(argv[i]);
            g_out = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
            if (size < 16 || size > 1024 || !QDir().mkpath(g_out)) {
                std::fprintf(stderr, "qv-artgen: cannot draw the %s px icon\n", argv[i]);
                return 1;
            }
            save(appIcon(size), QString::fromLocal8Bit(argv[3]) + QStringLiteral(".png"), "PNG");
        }
        return g_failures == 0 ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv-artgen OUTDIR\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(g_out)) {
        std::fprintf(stderr, "qv-artgen: cannot create %s\n", argv[1]);
        return 1;
    }

    // Backgrounds, 840 x 640.
    savePng(background(motifHelp), 199);
    savePng(background(motifMain), 200);
    save(background(motifDevice), QStringLiteral("rcdata_135.jpg"), "JPEG", 92);
    save(background(motifSearch), QStringLiteral("rcdata_139.jpg"), "JPEG", 92);

    // Button sets: normal, hover, pressed.
    savePng(wideButton(Look::Normal), 163);
    savePng(wideButton(Look::Hover), 164);
    savePng(wideButton(Look::Pressed), 165);
    savePng(roundButton(Look::Normal, glyphInfo), 144);
    savePng(roundButton(Look::Hover, glyphInfo), 166);
    savePng(roundButton(Look::Pressed, glyphInfo), 167);
    savePng(roundButton(Look::Normal, glyphHome), 145);
    savePng(roundButton(Look::Hover, glyphHome), 168);
    savePng(roundButton(Look::Pressed, glyphHome), 169);
    savePng(roundButton(Look::Normal, glyphBack), 189);
    savePng(roundButton(Look::Hover, glyphBack), 190);
    savePng(roundButton(Look::Pressed, glyphBack), 191);
    savePng(boxButton(Look::Normal), 185);
    savePng(boxButton(Look::Hover), 186);
    savePng(boxButton(Look::Pressed), 188);

    // The searching animation: the blue share grows in ten steps.
    for (int i = 0; i < 10; ++i)
        savePng(bar(502, 22, (i + 1) / 10.0), 170 + i);
    savePng(brokenBar(), 180);
    savePng(coverBar(), 181);

    // Icons.
    saveIcon(appIcon(256), 152);
    saveIcon(appIcon(64), 128);
    for (int level = 1; level <= 3; ++level)
        saveIcon(signalIcon(level), 152 + level);
    for (int i = 0; i < 4; ++i)
        saveIcon(busyIcon(i), 192 + i);

    return g_failures == 0 ? 0 : 1;
}
