#pragma once
// The help page: a title, a heading and the upgrade instructions in a read-only
// text box; its home button returns to the Main page.
#include "gui/pages/page_base.h"

class QTextBrowser;

namespace qv {

class Help_Page : public PageBase {
    Q_OBJECT
public:
    static const QString kInstructions;
    static const QString kNotes;
    static constexpr int kBoxWidthDlu = 425;
    static constexpr int kBoxHeightDlu = 209;

    explicit Help_Page(QWidget *parent = nullptr);
    void setUpPage() override;
    QList<QWidget *> controls() const override;

    // The text box; made at its first use (the page's set-up at the latest).
    QTextBrowser *textBox() const;
    CGdipButton *homeButton() const { return m_home; }

    // Appends one block in `colour` (Arial 11.25 pt at the screen's resolution),
    // followed by a line break; web addresses in it become links.
    void AppendHelpText(const QString &text, const QColor &colour);
    // The web addresses in `text`: (start, length) of each.
    static QList<QPair<int, int>> FindWebAddresses(const QString &text);
    // The text font: Arial 11.25 points at the screen's resolution.
    QFont textFont() const;
    // The bottom of the heading's text line as the page paints it.
    int headingBottom() const;
    // The height of one line of the text box.
    qreal lineHeight() const;

public Q_SLOTS:
    void OnHome();

    PageTexts pageTexts(int stateKey) const override;

protected:
    void paintEvent(QPaintEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    mutable QTextBrowser *m_box = nullptr;
    CGdipButton *m_home;
};

} // namespace qv
