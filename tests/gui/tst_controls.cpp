// Picture holders, off-screen drawing and the image button.
#include "gui/controls/image_button.h"
#include "gui/controls/pictures.h"
#include "gui_test_util.h"

#include <QDialog>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

using namespace qv;

namespace {

// Tests use this colour in two ways: by exact equality where the button's picture is transparent,
// and through qvtest::near with a tolerance where the picture has to cover the parent.
const QColor kParentColour(200, 30, 40);

// A parent that paints one flat colour, so the button's copy of it is recognisable.
class FlatParent : public QWidget {
public:
    // Large enough for the biggest button the fixture places: 500 x 100 at (100, 100) ends at
    // column 599 and row 199.
    FlatParent() { resize(600, 300); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), kParentColour);
    }
};

// The button is a child of parent, so Qt deletes it when parent is destroyed; deleting it here as
// well would free it twice.
struct ButtonFixture {
    FlatParent parent;
    CGdipButton *button;
    // The button is created before parent.show(), so it becomes visible together with the parent;
    // a child added to a visible parent would need its own show(). Its pictures and geometry are
    // likewise set before the first paint.
    explicit ButtonFixture(const QString &caption = QString(), QSize size = QSize(360, 60))
    {
        button = new CGdipButton(caption, &parent);
        button->LoadImages(163, 164, 165);
        button->setGeometry(QRect(QPoint(100, 100), size));
        parent.show();
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&parent); }
    // Forces a paint before returning the pixels. Tests that change the button's state call this
    // even when they ignore the image, because they go on to read currentSurface() and need a
    // paint to have taken place since the change.
    QImage shown()
    {
        button->repaint();
        return button->grab().toImage();
    }
};

} // namespace

// Qt Test runs the private slots as tests, and artworkResources_data() supplies the rows for
// artworkResources(). Each test builds its own widgets or images, so none depends on what another
// left behind.
class TstControls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void artworkResources_data();
    void artworkResources();
    void failedLoadEmptiesHolder();
    void deviceBitmapBlackensTransparency();
    void drawPngCentred();
    void memDcCoversClipBox();

    void surfacesFromParentPixels();
    void picturesAreStretched();
    void pressStaysWhileDraggedOff();
    void doubleClickIsTwoClicks();
    void hoverAndLeave();
    void keysPressTheButton();
    void captionAndDisabledLook();
    void disabledNeverHovers();
};

// Each row groups ids that share a resource type and a size. A new picture of another size needs
// its own row, since the size is compared for each id in the list.
void TstControls::artworkResources_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("PNG backgrounds") << "PNG" << QList<int>{199, 200} << QSize(840, 640) << false;
    QTest::newRow("JPEG backgrounds") << "RCDATA" << QList<int>{135, 139} << QSize(840, 640) << false;
    QTest::newRow("wide buttons") << "PNG" << QList<int>{163, 164, 165} << QSize(360, 60) << true;
    QTest::newRow("round buttons") << "PNG" << QList<int>{144, 145, 166, 167, 168, 169, 189, 190, 191}
                                   << QSize(66, 50) << true;
    QTest::newRow("box buttons") << "PNG" << QList<int>{185, 186, 188} << QSize(192, 60) << true;
    QTest::newRow("frames") << "PNG" << QList<int>{170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 181}
                            << QSize(502, 22) << true;
    QTest::newRow("broken bar") << "PNG" << QList<int>{180} << QSize(501, 29) << true;
    QTest::newRow("icons") << "ICON" << QList<int>{153, 154, 155, 192, 193, 194, 195} << QSize(32, 32) << true;
}

void TstControls::artworkResources()
{
    QFETCH(QString, type);
    QFETCH(QList<int>, ids);
    QFETCH(QSize, size);
    QFETCH(bool, alpha);
    for (int id : ids) {
        CGdiPlusBitmapResource holder;
        // One row covers up to eleven ids, so the id is passed as the failure message; the row
        // name alone would not tell which picture failed.
        QVERIFY2(holder.LoadFromResource(id, type.toLatin1().constData()), qPrintable(QString::number(id)));
        QCOMPARE(holder.image().size(), size);
        // The check runs one way: false demands a picture without an alpha channel, while true
        // demands nothing.
        if (!alpha)
            QVERIFY(!holder.image().hasAlphaChannel());
    }
    // Frames differ from each other: the blue part grows.
    if (ids.size() > 2 && type == QLatin1String("PNG") && size == QSize(502, 22)) {
        // The condition above picks out the "frames" row by its type and size. Just the two ends,
        // 170 and 179, are compared, so two equal neighbours in between would go unnoticed.
        CGdiPlusBitmapResource first(170, "PNG"), last(179, "PNG");
        QVERIFY(first.image() != last.image());
    }
}

void TstControls::failedLoadEmptiesHolder()
{
    CGdiPlusBitmapResource holder;
    QVERIFY(holder.LoadFromResource(163, "PNG"));
    // The holder has to be full before the failing load; otherwise the empty checks below would
    // pass on a holder that had never held anything.
    QVERIFY(!holder.isEmpty());
    QVERIFY(!holder.LoadFromResource(4242, "PNG"));
    QVERIFY(holder.isEmpty());
    QVERIFY(holder.bytes().isEmpty());
    QVERIFY(holder.ToDeviceBitmap().isNull());
    // A reload replaces the picture.
    QVERIFY(holder.LoadFromResource(144, "PNG"));
    QCOMPARE(holder.image().size(), QSize(66, 50));
}

void TstControls::deviceBitmapBlackensTransparency()
{
    CGdiPlusBitmapResource holder(163, "PNG");
    // Establishes that this corner is fully transparent, so the black found there after conversion
    // comes from flattening. The centre pixel is checked too, because a bitmap that was black all
    // over would pass the corner check.
    QCOMPARE(holder.image().pixelColor(0, 0).alpha(), 0);
    const QImage flat = holder.ToDeviceBitmap().toImage();
    QCOMPARE(flat.pixelColor(0, 0), QColor(Qt::black));
    QVERIFY(flat.pixelColor(180, 30) != QColor(Qt::black));
}

// Centred with truncating division; a picture larger than the area lands at
// negative coordinates with its middle at the area's centre.
void TstControls::drawPngCentred()
{
    QImage small(100, 20, QImage::Format_ARGB32);
    small.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished before the image's pixels are
        // read.
        QPainter p(&small);
        DrawPngCentred(small.size(), p, 170);  // 502 x 22
    }
    // (100 - 502) / 2 = -201: the picture's columns 201..300 fill the area.
    const QImage frame = CGdiPlusBitmapResource(170, "PNG").image();
    // Column 50 of the area shows picture column 50 + 201 = 251. Vertically (20 - 22) / 2 = -1, so
    // row 10 shows picture row 11.
    QCOMPARE(small.pixelColor(50, 10), frame.pixelColor(251, 11));

    QImage big(600, 100, QImage::Format_ARGB32);
    big.fill(Qt::white);
    {
        QPainter p(&big);
        DrawPngCentred(big.size(), p, 181);  // 502 x 22 in the page colour
    }
    // (600 - 502) / 2 = 49, (100 - 22) / 2 = 39.
    QCOMPARE(big.pixelColor(48, 39), QColor(Qt::white));
    // The picture spans columns 49 to 550 (49 + 502 - 1) and rows 39 to 60 (39 + 22 - 1). The four
    // checks sit on two opposite corners and one pixel beyond each, so a shift by a single pixel
    // fails.
    QCOMPARE(big.pixelColor(49, 39), QColor(55, 58, 63));
    QCOMPARE(big.pixelColor(550, 60), QColor(55, 58, 63));
    QCOMPARE(big.pixelColor(550, 61), QColor(Qt::white));
}

void TstControls::memDcCoversClipBox()
{
    QImage target(200, 100, QImage::Format_ARGB32);
    target.fill(Qt::white);
    QPainter p(&target);
    p.setClipRect(QRect(20, 10, 50, 30));
    {
        // An empty rectangle makes the buffer take the painter's clip box instead. The block
        // destroys mem while p is still active, and the target is read after both are done.
        CMemDC1 mem(&p, QRect(0, 0, 0, 0));
        QCOMPARE(mem.rect(), QRect(20, 10, 50, 30));
        // Fills far more than the buffer's rectangle, in the target's coordinates, to show that
        // nothing outside the clip box is changed.
        mem->fillRect(QRect(0, 0, 200, 100), Qt::blue);
    }
    p.end();
    QCOMPARE(target.pixelColor(20, 10), QColor(Qt::blue));
    // The last covered pixel: 20 + 50 - 1 = 69 and 10 + 30 - 1 = 39.
    QCOMPARE(target.pixelColor(69, 39), QColor(Qt::blue));
    QCOMPARE(target.pixelColor(70, 40), QColor(Qt::white));

    // Copying the background in keeps what the target showed.
    QImage second(100, 100, QImage::Format_ARGB32);
    second.fill(Qt::green);
    QPainter q(&second);
    {
        CMemDC1 mem(&q, QRect(10, 10, 40, 40), true);
        mem->fillRect(QRect(10, 10, 10, 10), Qt::red);
    }
    q.end();
    QCOMPARE(second.pixelColor(12, 12), QColor(Qt::red));
    // (40, 40) lies inside the buffer's rectangle (10 to 49) but outside the red square (10 to
    // 19), so its green must have passed through the buffer.
    QCOMPARE(second.pixelColor(40, 40), QColor(Qt::green));
}

void TstControls::surfacesFromParentPixels()
{
    ButtonFixture f;
    QVERIFY(f.exposed());
    // Polls with the event loop running, so the test does not rely on the surfaces being ready at
    // the moment of exposure.
    QTRY_VERIFY(f.button->surfacesBuilt());
    const QImage normal = f.button->surface(CGdipButton::Surface::Normal).toImage();
    // Transparent corners of the picture show the parent's colour.
    QCOMPARE(normal.pixelColor(0, 0), kParentColour);
    const QColor centre = normal.pixelColor(180, 30);
    QVERIFY(!qvtest::near(centre, kParentColour, 30));
    // Hover and Pressed are each compared with Normal at the centre, not with each other.
    QVERIFY(f.button->surface(CGdipButton::Surface::Hover).toImage().pixelColor(180, 30) != centre);
    QVERIFY(f.button->surface(CGdipButton::Surface::Pressed).toImage().pixelColor(180, 30) != centre);
    QCOMPARE(f.button->currentSurface(), CGdipButton::Surface::Normal);
}

void TstControls::picturesAreStretched()
{
    ButtonFixture f(QString(), QSize(500, 100));
    QVERIFY(f.exposed());
    const QImage img = f.shown();
    // A 360 x 60 picture drawn unstretched would leave this place to the parent.
    QVERIFY(!qvtest::near(img.pixelColor(470, 50), kParentColour, 30));
    QVERIFY(!qvtest::near(img.pixelColor(250, 90), kParentColour, 30));
}

void TstControls::pressStaysWhileDraggedOff()
{
    ButtonFixture f;
    QVERIFY(f.exposed());
    QSignalSpy clicks(f.button, &QPushButton::clicked);
    // Row 150 is below the 60-pixel-high button but still within the parent, at row 250 of 300.
    const QPoint inside(180, 30), outside(180, 150);
    QTest::mousePress(f.button, Qt::LeftButton, {}, inside);
    QVERIFY(f.button->isPressedFlag());
    f.shown();
    QCOMPARE(f.button->currentSurface(), CGdipButton::Surface::Pressed);
    QTest::mouseMove(f.button, outside);
    f.shown();
    QCOMPARE(f.button->currentSurface(), CGdipButton::Surface::Pressed);
    QTest::mouseRelease(f.button, Qt::LeftButton, {}, outside);
    QCOMPARE(clicks.count(), 0);
    QVERIFY(!f.button->isPressedFlag());
    f.shown();
    // Rules out just Pressed; which other surface shows after the release is left open.
    QVERIFY(f.button->currentSurface() != CGdipButton::Surface::Pressed);

    // A complete click afterwards counts once, so the abandoned press leaves no state that
    // swallows or doubles the next one.
    QTest::mouseClick(f.button, Qt::LeftButton, {}, inside);
    QCOMPARE(clicks.count(), 1);
}

void TstControls::doubleClickIsTwoClicks()
{
    ButtonFixture f;
    QVERIFY(f.exposed());
    QSignalSpy clicks(f.button, &QPushButton::clicked);
    // Through the window system, as a real double click arrives.
    QTest::mouseDClick(f.parent.windowHandle(), Qt::LeftButton, {}, f.button->geometry().topLeft() + QPoint(180, 30));
    // The second press reaches the widget as a double-click event, and it has to count as a press
    // too or one click would be lost.
    QCOMPARE(clicks.count(), 2);
}

void TstControls::hoverAndLeave()
{
    ButtonFixture f;
    QVERIFY(f.exposed());
    // Focus is dropped first, so that the hasFocus() check below can tell whether entering the
    // button took it.
    f.button->clearFocus();
    // The event is sent directly, so the result does not depend on where the real pointer is.
    // Local (10, 10) matches (110, 110) in the window because the button stands at (100, 100).
    QEnterEvent enter(QPointF(10, 10), QPointF(110, 110), QPointF(110, 110));
    QApplication::sendEvent(f.button, &enter);
    QVERIFY(f.button->isHovering());
    // The pointer lights the button; the keyboard's focus stays where it was.
    QVERIFY(!f.button->hasFocus());
    f.shown();
    QCOMPARE(f.button->currentSurface(), CGdipButton::Surface::Hover);
    QCOMPARE(f.button->cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.button, &leave);
    QVERIFY(!f.button->isHovering());
    f.shown();
    QCOMPARE(f.button->currentSurface(), CGdipButton::Surface::Normal);
}

// Return, Enter and Space click the focused button, as the mouse does; Escape is left
// to the window it is in; a disabled button takes no key.
void TstControls::keysPressTheButton()
{
    QWidget window;
    window.resize(400, 200);
    auto *button = new CGdipButton(QStringLiteral("OK"), &window);
    button->LoadImages(185, 186, 188);
    button->setGeometry(10, 10, 192, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    button->setFocus();
    QSignalSpy clicks(button, &QPushButton::clicked);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
        QTest::keyClick(button, key);
    QCOMPARE(clicks.count(), 3);
    // Built by hand so that its accepted flag can be read afterwards. A key event starts out
    // accepted, and Qt offers an ignored one to the parent widgets, so the flag ends cleared when
    // both button and window ignore it.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(button, &escape);
    QVERIFY(!escape.isAccepted());
    QCOMPARE(clicks.count(), 3);
    button->SetDisabled(true);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space})
        QTest::keyClick(button, key);
    QCOMPARE(clicks.count(), 3);
}

void TstControls::captionAndDisabledLook()
{
    ButtonFixture withCaption(QStringLiteral("WWWW"));
    ButtonFixture blank;
    QVERIFY(withCaption.exposed() && blank.exposed());
    // A 100 x 30 area around the button's centre (180, 30), where the caption is drawn.
    const QRect middle(130, 15, 100, 30);
    QVERIFY(qvtest::hasColour(withCaption.shown(), middle, Qt::white));
    // The control case: the artwork has no near-white pixel here, so white found in the other
    // button must come from its caption.
    QVERIFY(!qvtest::hasColour(blank.shown(), middle, Qt::white, 20));

    const QImage normal = withCaption.shown();
    withCaption.button->SetDisabled(true);
    QVERIFY(!withCaption.button->isEnabled());
    const QImage disabled = withCaption.shown();
    QCOMPARE(withCaption.button->currentSurface(), CGdipButton::Surface::Disabled);
    // Dimmed toward the parent, and no caption.
    QVERIFY(!qvtest::hasColour(disabled, middle, Qt::white, 20));
    QVERIFY(disabled.pixelColor(20, 30) != normal.pixelColor(20, 30));
    // (20, 30) is left of the caption area. It must differ from the normal look and also stay
    // distinct from the parent's colour, so the picture is dimmed but does not vanish.
    QVERIFY(!qvtest::near(disabled.pixelColor(20, 30), kParentColour, 5));
    QSignalSpy clicks(withCaption.button, &QPushButton::clicked);
    QTest::mouseClick(withCaption.button, Qt::LeftButton, {}, QPoint(180, 30));
    QCOMPARE(clicks.count(), 0);

    withCaption.button->SetDisabled(false);
    QVERIFY(qvtest::hasColour(withCaption.shown(), middle, Qt::white));
}

// However the button is disabled (itself or with its parent), it takes the disabled
// look, and while disabled the pointer never brings up its hover picture.
void TstControls::disabledNeverHovers()
{
    ButtonFixture f(QStringLiteral("WWWW"));
    QVERIFY(f.exposed());
    // Kept for whole-image comparison: each time the button is enabled again it must look exactly
    // like this, with no trace of hover.
    const QImage normal = f.shown();
    QEnterEvent enter(QPointF(10, 10), QPointF(110, 110), QPointF(110, 110));
    QApplication::sendEvent(f.button, &enter);
    // The comma operator paints first and then reads the surface. The inner parentheses keep the
    // macro from taking the comma as an argument separator.
    QCOMPARE((f.shown(), f.button->currentSurface()), CGdipButton::Surface::Hover);

    // Disabled while the pointer is over it: the hover look goes at once.
    f.button->setEnabled(false);
    const QImage disabled = f.shown();
    QCOMPARE(f.button->currentSurface(), CGdipButton::Surface::Disabled);
    QVERIFY(!f.button->isHovering());
    // A second enter arrives while the button is disabled; it must change neither the picture nor
    // the hover flag.
    QApplication::sendEvent(f.button, &enter);
    QCOMPARE(f.shown(), disabled);
    QVERIFY(!f.button->isHovering());

    f.button->setEnabled(true);
    // Normal rather than Hover: the flag was cleared on disabling, and the enter received
    // meanwhile did not set it again.
    QCOMPARE(f.shown(), normal);

    // Disabled with its parent.
    f.parent.setEnabled(false);
    // Qt disables the children along with the parent, without a call on the button itself, and the
    // result must match the directly disabled look pixel for pixel.
    QCOMPARE(f.shown(), disabled);
    f.parent.setEnabled(true);
    QCOMPARE(f.shown(), normal);
}

// Supplies main() with the QApplication that widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TstControls)
#include "tst_controls.moc"
