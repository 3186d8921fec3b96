#pragma once
// The tool's own message box: a borderless dark window with rounded corners, white
// text and large image buttons. Two modes: a question (YES 1, NO 2) and a notice
// (OK only, 2). One box object exists for the whole process: SharedMessageBox. Its
// window exists only during a modal run.
#include "gui/controls/image_button.h"
#include "core/textitem.h"

#include <QDialog>

class QPainter;

namespace qv {

class MessageNewBoxWindow;

// Shared by the tool's borderless boxes: their text font ("Arial", or "Consolas" for
// fixed pitch, at a pixel height), a template rectangle in dialog units, and the
// rounded shape (corner ellipse 58 x 58).
QFont boxFont(const TextItem &item, int pixels, bool fixedPitch);
QRect dluRect(int x, int y, int w, int h, int dpi);
void setRoundedShape(QWidget *w);
// Their dark fill with its one-pixel outline.
void paintBoxBackground(QPainter &p, const QRect &r);

class MessageNewBox {
public:
    enum { IdYes = 1, IdNo = 2, IdOk = 3 };
    static constexpr int kWidthDlu = 310;
    static constexpr int kHeightDlu = 167;

    TextItem item;              // what the box says; kept between runs
    bool SingleButton = false;  // true: notice (OK only); cleared by every run

    // Runs the box modally, centred over `owner` (the main window when null).
    // 1 for YES; 2 for NO, OK or any other close.
    int DoModal(QWidget *owner = nullptr);

    // The window of the run in progress, or null.
    MessageNewBoxWindow *window() const { return m_window; }

private:
    MessageNewBoxWindow *m_window = nullptr;
};

// The process's one box.
extern MessageNewBox SharedMessageBox;

// Set by the main window at start-up; the box centres over it by default.
extern QWidget *MessageBoxOwner;

class MessageNewBoxWindow : public QDialog {
    Q_OBJECT
public:
    MessageNewBoxWindow(MessageNewBox &box, QWidget *owner);

    CGdipButton *yesButton() const { return m_yes; }
    CGdipButton *noButton() const { return m_no; }
    CGdipButton *okButton() const { return m_ok; }

    // Where the message's first line starts and the line step for `dpi`
    // (both fonts, the g factor and the offsets applied).
    struct Layout {
        QPoint text;
        QPoint second;
        int lineStep = 20;
        int fontPixels = 0;
    };
    Layout layoutFor(int dpi) const;

    void reject() override;

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void PrepareButtons();

    MessageNewBox &m_box;
    CGdipButton *m_yes;
    CGdipButton *m_no;
    CGdipButton *m_ok;
};

} // namespace qv
