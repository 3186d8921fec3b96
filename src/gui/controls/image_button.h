#pragma once
// The image button of the pages and dialogs: up to three pictures (normal, hover,
// pressed) stretched over a copy of the parent's pixels behind the button, with the
// caption in white on top. Clicks reach the owner as clicked().
#include "gui/controls/picture_cache.h"
#include "gui/controls/pictures.h"

#include <QPixmap>
#include <QPushButton>

#include <memory>

class QPainter;

namespace qv {

class CGdipButton : public QPushButton {
    Q_OBJECT
public:
    enum class Surface { None, Normal, Hover, Pressed, Disabled };

    explicit CGdipButton(QWidget *parent = nullptr);
    CGdipButton(const QString &caption, QWidget *parent);

    bool LoadNormalImage(int id, const char *type = "PNG");
    bool LoadHoverImage(int id, const char *type = "PNG");
    bool LoadPressedImage(int id, const char *type = "PNG");
    // Loads the three pictures of a set in order: normal, hover, pressed.
    bool LoadImages(int normal, int hover, int pressed, const char *type = "PNG");

    // Disables (dimmed picture and caption, no input) or enables the button.
    void SetDisabled(bool on);

    Surface currentSurface() const { return m_current; }
    bool surfacesBuilt() const { return m_built; }
    bool isHovering() const { return m_hovering; }
    bool isPressedFlag() const { return m_pressed; }
    // The composed picture of a state (the hover and pressed ones made at their first
    // use); null until the surfaces are built.
    QPixmap surface(Surface s);
    // Builds the surfaces now, over the parent's present pixels, instead of at the
    // first paint (for a button whose parent looks the same whenever it is shown).
    void prepareSurfaces() { buildSurfaces(); }

    // Enter, Escape and Space: the keys a page or the main window itself never acts
    // on (a page cannot be closed from the keyboard; a focused button takes Space and
    // Return as a click).
    static bool isSwallowedKey(int key);

protected:
    void paintEvent(QPaintEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void changeEvent(QEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    void drawCaption(QPainter &p) const;
    void buildSurfaces();
    QPixmap compose(const CGdiPlusBitmapResource &picture) const;
    // A state's surface from its picture, decoded now if it is not yet.
    QPixmap lateSurface(PictureId picture, std::unique_ptr<CGdiPlusBitmapResource> &image);

    std::unique_ptr<CGdiPlusBitmapResource> m_normalImage;
    std::unique_ptr<CGdiPlusBitmapResource> m_hoverImage;
    std::unique_ptr<CGdiPlusBitmapResource> m_pressedImage;
    PictureId m_hoverPicture{"PNG", 0};
    PictureId m_pressedPicture{"PNG", 0};
    bool m_hoverLoaded = false;
    bool m_pressedLoaded = false;

    QPixmap m_background;
    QPixmap m_normal;
    QPixmap m_hover;
    QPixmap m_pressedSurface;
    QPixmap m_disabled;
    Surface m_current = Surface::None;

    bool m_built = false;
    bool m_disabledFlag = false;
    bool m_hovering = false;
    bool m_pressed = false;
};

} // namespace qv
