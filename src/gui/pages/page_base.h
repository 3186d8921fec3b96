#pragma once
// What the four pages share: the page set they switch among, their own copy of the
// text table, a background picture, and the keys they swallow.
#include "gui/controls/image_button.h"
#include "gui/controls/pictures.h"
#include "gui/controls/textitem.h"
#include "gui/pages/page_paint.h"

#include <QEvent>
#include <QWidget>

#include <vector>

namespace qv {

class Main;
class SeachPage;
class DevSetupPage;
class Help_Page;

// The main window's four pages. Any page may show one page and hide the others.
struct PageSet {
    Main *main = nullptr;
    SeachPage *search = nullptr;
    DevSetupPage *device = nullptr;
    Help_Page *help = nullptr;

    QList<QWidget *> all() const;
    // Hides the three other pages and shows `page`.
    void showOnly(QWidget *page) const;
    // Sets the Main page to its welcome state with its help button enabled, then
    // shows it (the home buttons of the other pages).
    void goHome() const;
};

// Gives the keyboard focus to the first control of `page` that takes it by Tab and can
// (shown and enabled); with `keep`, not when a control of the page has it already.
// False when the page has no such control.
bool focusFirstControl(QWidget *page, bool keep = true);

class PageBase : public QWidget {
    Q_OBJECT
public:
    explicit PageBase(QWidget *parent = nullptr);

    void setPageSet(const PageSet *pages) { m_pages = pages; }
    const std::vector<TextItem> &textTable() const { return m_textTable; }
    // The background picture, decoded at the page's first paint (a hidden page costs
    // nothing at start-up).
    const CGdiPlusBitmapResource &background() const;
    // The page's finished pictures (tests compare them).
    const ComposedPage &composedPage() const { return m_composed; }
    // The texts the page shows in the state `stateKey`, and its states.
    virtual PageTexts pageTexts(int stateKey) const = 0;
    virtual QList<int> stateKeys() const { return {0}; }
    // Once the page shown is made: on a page of one state, builds its buttons'
    // surfaces, so that their first paint only copies (on a page of several, each
    // button builds its own at its first paint, over the state it first appears in),
    // then lets go of all but the state shown. False while that state is still being
    // made (nothing done: ask again later).
    bool prepareButtonSurfaces();

    // The page's one-time set-up (pictures, controls and their places), run once after
    // the page is placed; later calls do nothing. A page is set up at its first showing
    // at the latest, so a page that is not shown yet need not cost anything.
    void setUp();
    bool isSetUp() const { return m_setUp; }
    void setVisible(bool visible) override;

    // The page's controls in the order Tab goes through them (hidden or disabled ones
    // are passed over); the first that can take the focus gets it when the page is
    // shown.
    virtual QList<QWidget *> controls() const = 0;

    // The page's texts, as a screen reader reads them: the page's heading as its
    // accessible name, all its texts as its description. Kept up to date by every
    // paint and change of state.
    void exposeTexts();

protected:
    // The page's own part of setUp().
    virtual void setUpPage() = 0;
    // Sets the Tab order of controls().
    void orderControls();
    void keyPressEvent(QKeyEvent *e) override;
    // Places a button of its own size in dialog units at the screen resolution.
    static void sizeButton(CGdipButton *b, int wDlu, int hDlu);
    // The state the page is in (a key that changes with its texts).
    virtual int stateKey() const { return 0; }
    // The background picture to show: remembered now, decoded when first needed; it
    // and the page in its present state are made ahead on workers meanwhile.
    void setBackground(int id, const char *type);
    // Paints the part of the page `e` asks for from the page's finished picture of its
    // present state, composed once per state, size and resolution.
    void paintPage(QPaintEvent *e);
    // Lets the decoded background picture go (the finished page keeps what it shows).
    void releaseBackground();

    const PageSet *m_pages = nullptr;
    std::vector<TextItem> m_textTable;

private:
    mutable CGdiPlusBitmapResource m_background;
    int m_backgroundId = 0;
    const char *m_backgroundType = "PNG";
    mutable bool m_backgroundLoaded = true;
    ComposedPage m_composed;
    // Its buttons' surfaces are made and it keeps only the state it shows.
    bool m_keepsOnlyItsState = false;
    bool m_setUp = false;
};

// Button sizes in dialog units: the wide action bar and the round navigation buttons.
constexpr int kWideButtonW = 220, kWideButtonH = 36;
constexpr int kRoundButtonW = 44, kRoundButtonH = 31;
// Pixels kept between a control and a text or control it must not cover.
constexpr int kClearance = 8;

} // namespace qv
