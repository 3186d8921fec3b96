#pragma once
// The tool's own message box: a borderless dark window with rounded corners, white
// text and large image buttons. Two modes: a question (YES 1, NO 2) and a notice
// (OK only, 2). One box object exists for the whole process: SharedMessageBox. Its
// window exists only during a modal run.
#include "gui/controls/image_button.h"
#include "gui/controls/textitem.h"

#include <QDialog>
#include <QFont>
#include <QList>
#include <QRegion>

class QPainter;

namespace qv {

class MessageNewBoxWindow;

// What a box says: `text` at base size `size`, shifted by the offsets from its centred
// place (pixels at 144 DPI; negative y moves it up).
TextItem boxItem(const QString &text, float size, float offsetX, float offsetY);

// Shared by the tool's borderless boxes: their text font ("Arial", or "Consolas" for
// fixed pitch) whose cell (ascent + descent) is at most `cellHeight` pixels high, a
// template rectangle in dialog units, and the rounded shape (corner ellipse 58 x 58).
QFont boxFont(const TextItem &item, int cellHeight, bool fixedPitch);
QRect dluRect(int x, int y, int w, int h, int dpi);
void setRoundedShape(QWidget *w);
// Makes `w` a window whose pixels outside the rounded shape are transparent, for
// desktops that do not cut a window to its mask (Wayland's): its paint event clips
// to the shape (clipToRoundedShape) and draws nothing outside it.
void makeRoundedWindow(QWidget *w);
void clipToRoundedShape(QPainter &p, const QWidget *w);
QRegion roundedShape(QSize size);
// Makes a box that is about to show a transient child of its owner's window, placed
// over its centre: desktops that place windows themselves (Wayland's) keep it over
// the window only so. Without an owner it stays where it is.
void keepOverOwner(QWidget *box);
// Their dark fill with its one-pixel outline.
void paintBoxBackground(QPainter &p, const QRect &r);

// How a box sizes and places its text. The font height is a cell height: size x 2.5
// pixels from 144 DPI on (grown further by DPI / 144 above 144, as the box itself
// grows), size x lowFactor below. The offsets are pixels at 144 DPI, scaled by
// g = font height / (size x 2.5).
struct BoxTextRule {
    double lowFactor = 1.8;      // font height = size x this below 144 DPI
    int lowStep = 20;            // line step below 144 DPI
    int highStep = 30;           // line step at 144 DPI
    bool firstLineCentres = true;  // false: the whole text, measured as one run, is centred
    bool widestLineCentres = false;  // the widest line is centred (a text broken at words)
};

// Where a box draws its text. A text that would leave the room it may use (the box's
// rounded shape, less a margin and the visible buttons) is drawn in a smaller font,
// at the same place, until every line lies inside: no line of a box is ever cut.
struct BoxTextLayout {
    QFont font;
    QFont fixedFont;         // the second text
    int fontHeight = 0;      // cell height of both fonts, in pixels
    int ruleHeight = 0;      // the cell height the rule gives; more than fontHeight when shrunk
    int lineStep = 20;
    QPoint text;             // top-left corner of the message's first line cell
    QPoint second;           // the same for the second text
    QList<QRect> lineExtents;  // the drawn extent of every line, message then second text
    bool shrunk() const { return fontHeight < ruleHeight; }
};

// Margin kept between a box's text and its edges or buttons, in pixels.
constexpr int kBoxTextMargin = 4;
// Space left on each side of a text broken at word boundaries: pixels at 144 DPI,
// scaled with the resolution.
constexpr int kWrapSideMargin144 = 36;

// The font cell height the rule gives `item` at `dpi`.
int BoxRuleCell(const TextItem &item, const BoxTextRule &rule, int dpi);
// `text` with each of its lines broken at word boundaries where it is wider than
// `width` drawn in `font` (white space runs made single spaces; a word wider than
// `width` stays whole on a line of its own).
QString WrapBoxWords(const QString &text, const QFont &font, int width);
// `item` as a box of `box` pixels at `dpi` shows a text that is broken at words:
// every line fits the box's width less kWrapSideMargin144 (scaled) on each side at
// the rule's font, so that no line needs a smaller font.
TextItem WrapBoxItem(const TextItem &item, const BoxTextRule &rule, int dpi, QSize box);

// The layout of `item` in a box of `box` pixels at `dpi`, with `room` the region the
// text may cover (box coordinates).
BoxTextLayout LayoutBoxText(const TextItem &item, const BoxTextRule &rule, int dpi, QSize box, const QRegion &room);
// The room of a box: its rounded shape less the margin and the given (visible) controls.
QRegion BoxTextRoom(QSize box, const QList<QRect> &controls);
// Paints a layout's texts in white.
void DrawBoxText(QPainter &p, const TextItem &item, const BoxTextLayout &l);
// Gives a box's painted text to assistive technology: the message as the box's
// accessible name, the message and its second text as its description (white space
// runs, which only place the painted lines, made single spaces).
void ExposeBoxText(QWidget *box, const TextItem &item);

class MessageNewBox {
public:
    enum { IdYes = 1, IdNo = 2, IdOk = 3 };
    static constexpr int kWidthDlu = 310;
    static constexpr int kHeightDlu = 167;

    TextItem item;              // what the box says; kept between runs
    bool SingleButton = false;  // true: notice (OK only); cleared by every run
    // true: a question starts with the keyboard focus on NO rather than YES (for a
    // question whose YES cannot be undone); cleared by every run.
    bool FocusNo = false;
    // true: the text's long lines are broken at word boundaries to fit the box at the
    // rule's font, the widest line centred (for texts that do not place their lines
    // themselves); cleared by every run.
    bool WrapWords = false;

    // Runs the box modally, centred over `owner` (the main window when null).
    // 1 for YES; 2 for NO, OK or any other close.
    int DoModal(QWidget *owner = nullptr);

    // The window of the run in progress, or null.
    MessageNewBoxWindow *window() const { return m_window; }

    // The tool is ending: an open run ends now with 2 (as NO), and every later run
    // returns 2 at once without showing anything.
    void endAll();
    bool ending() const { return m_ending; }

private:
    MessageNewBoxWindow *m_window = nullptr;
    bool m_ending = false;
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

    // The box's text rule, and where its text goes at `dpi` (the box's own size and
    // visible buttons).
    static const BoxTextRule kTextRule;
    BoxTextLayout layoutFor(int dpi) const;
    // The resolution the box was sized for.
    int dpi() const { return m_dpi; }
    // The button the keyboard focus starts on.
    CGdipButton *firstFocus() const { return m_firstFocus; }
    // The text as the box shows it (broken at words when its run asked for it).
    const TextItem &shownItem() const { return m_item; }

    void reject() override;

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void PrepareButtons();

    MessageNewBox &m_box;
    TextItem m_item;  // what the box shows: its item, broken at words when asked
    bool m_wrapped = false;
    int m_dpi = 96;
    CGdipButton *m_yes;
    CGdipButton *m_no;
    CGdipButton *m_ok;
    CGdipButton *m_firstFocus = nullptr;
};

} // namespace qv
