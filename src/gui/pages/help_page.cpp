/*
 * Shows the upgrade instructions in a scrolling text box under a painted title and heading. Set-up
 * appends a white and a yellow block of text, then measures a laid-out line and trims the box to a
 * whole number of lines, so the text has to be in before the measuring. The box is made by
 * whichever method asks for it first. Wheel events are caught on its viewport, and clicked links
 * go to the desktop instead of being loaded in the box.
 */
#include "gui/pages/help_page.h"

#include "gui/controls/drawing.h"
#include "gui/pages/main_page.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QAbstractTextDocumentLayout>
#include <QRegularExpression>
#include <QWheelEvent>

#include <cmath>

namespace qv {

const QString Help_Page::kInstructions = QStringLiteral(
    "1. You can download the latest firmware file from the support page of our website and upgrade the firmware to "
    "the latest version.\r\n\r\n2. Please check whether your computer's Wi-Fi connection is turned on.\r\n\r\n3. "
    "Start the \"Upgrade Firmware Tool\". If the latest firmware is available, the tool will download the latest "
    "firmware.\r\n\r\n4. Click \"START SEARCHING\" to find a device.\r\n\r\n5. Select the \"Camzorva\" device to "
    "connect to.\r\n\r\n6. Upgrade the device firmware.\r\n\r\n");
const QString Help_Page::kNotes = QStringLiteral(
    "\r\nNotes:\r\n\r\n\tDO NOT turn off the power during the upgrade process, otherwise it may cause permanent "
    "damage to the product.\r\n\r\n\tAfter the upgrade process is completed, wait for some time for the system to "
    "restart.\r\n");

Help_Page::Help_Page(QWidget *parent) : PageBase(parent)
{
    m_home = new CGdipButton(QStringLiteral("        "), this);
    m_home->setObjectName(QStringLiteral("button1016"));
    // The label is only blanks, so this name is what a screen reader has to announce.
    m_home->setAccessibleName(QStringLiteral("Home"));
    connect(m_home, &QPushButton::clicked, this, &Help_Page::OnHome);
}

QTextBrowser *Help_Page::textBox() const
{
    // Later calls return the same box. The method is const because const methods such as
    // lineHeight() and controls() need the box; hence the mutable pointer and the cast, as the
    // parent and the event filter must be non-const.
    if (m_box)
        return m_box;
    auto *self = const_cast<Help_Page *>(this);
    m_box = new QTextBrowser(self);
    m_box->setObjectName(QStringLiteral("text1023"));
    m_box->setReadOnly(true);
    // Keeps the browser from replacing the help text with the link's target; anchorClicked is
    // still emitted.
    m_box->setOpenLinks(false);
    m_box->setOpenExternalLinks(false);
    m_box->setFrameShape(QFrame::NoFrame);
    m_box->setStyleSheet(QStringLiteral("QTextBrowser { background: rgb(55,58,63); border: none; }"
                                        "QScrollBar:vertical { background: rgb(55,58,63); width: 10px; }"
                                        "QScrollBar::handle:vertical { background: rgb(92,97,105); border-radius: 4px;"
                                        " min-height: 24px; }"
                                        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                                        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
    // In a scroll area the wheel events arrive at the viewport, so a filter on the box itself
    // would miss them.
    m_box->viewport()->installEventFilter(self);
    // A link opens with the desktop's handler for its address; one it cannot open is
    // ignored.
    connect(m_box, &QTextBrowser::anchorClicked, self,
            [](const QUrl &url) { QDesktopServices::openUrl(QUrl::fromUserInput(url.toString())); });
    // Beneath the home button and before it in the tab order, as the first control of
    // the page.
    m_box->lower();
    // The home button was created first and would otherwise come first in the tab order.
    QWidget::setTabOrder(m_box, m_home);
    return m_box;
}

void Help_Page::setUpPage()
{
    setBackground(199, "PNG");
    m_home->LoadImages(145, 168, 169);
    sizeButton(m_home, kRoundButtonW, kRoundButtonH);
    m_home->show();
    // Needs the final button size, so it follows sizeButton(): the button ends 10 pixels from the
    // right edge.
    m_home->move(width() - m_home->width() - 10, 20);

    const int dpi = recordedDpi();
    textBox();
    // Tab stops every half inch.
    m_box->setTabStopDistance(dpi / 2.0);
    m_box->document()->setDefaultFont(textFont());
    m_box->resize(dluToPixelsX(kBoxWidthDlu, dpi), dluToPixelsY(kBoxHeightDlu, dpi));
    // Splits the free space unevenly: with 300 pixels free across, 200 go to the left of the box;
    // with 230 free down, 100 go above it. The vertical place is provisional, as the heading may
    // push the box further down.
    m_box->move(int((width() - m_box->width()) / 1.5), int((height() - m_box->height()) / 2.3));
    // The box starts below the heading, so the heading stays readable, and keeps its
    // height where the page has room for it. It shows whole lines only: no line is
    // shown cut at its lower edge.
    AppendHelpText(kInstructions, TextWhite);
    AppendHelpText(kNotes, TextYellow);
    // Whichever is lower wins: the place computed above or the heading's bottom plus the
    // clearance.
    const int top = qMax(m_box->y(), headingBottom() + kClearance);
    const int bottomLimit = height() - 2 * kClearance;
    const int margins = int(m_box->document()->documentMargin()) + 2 * m_box->frameWidth();
    // Pixels left for text alone: the smaller of the planned height and the space down to the
    // bottom limit, less document margins and frame.
    const int room = qMin(m_box->height(), bottomLimit - top) - margins;
    const qreal lineStep = lineHeight();
    // With 300 pixels of room and a line step of 17, 300 / 17 gives 17 lines and a text height of
    // 289. At least one line is kept even if the room is zero or negative.
    const int lines = qMax(1, int(room / lineStep));
    m_box->setGeometry(m_box->x(), top, m_box->width(), margins + int(lines * lineStep));
    m_box->moveCursor(QTextCursor::Start);
}

qreal Help_Page::lineHeight() const
{
    // The height of a one-line paragraph as the box lays it out.
    textBox();
    QTextDocument *doc = m_box->document();
    // Wrapping depends on the width, so it is set before the lines are counted; 400 stands in
    // while the viewport has no width.
    doc->setTextWidth(m_box->viewport()->width() > 0 ? m_box->viewport()->width() : 400);
    // Takes the first paragraph that fits on one line, which may be an empty one. A wrapped
    // paragraph is skipped because its height covers several lines.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        if (b.layout() && b.layout()->lineCount() == 1)
            return qMax<qreal>(1, doc->documentLayout()->blockBoundingRect(b).height());
    // Reached only when no paragraph has exactly one line; font metrics then give an estimate.
    return QFontMetricsF(textFont()).lineSpacing();
}

int Help_Page::headingBottom() const
{
    return PageTextRect(m_textTable[9], size(), layoutDpi()).bottom() + 1;
}

QFont Help_Page::textFont() const
{
    const int dpi = recordedDpi();
    QFont f(QStringLiteral("Arial"));
    // Converts points to pixels: at 96 DPI 11.25 * 96 / 72 is 15, at 144 DPI 22.5 is rounded to
    // 23. A pixel size must be above zero, hence the lower bound.
    f.setPixelSize(qMax(1, int(std::lround(11.25 * dpi / 72.0))));
    f.setWeight(QFont::Normal);
    return f;
}

QList<QPair<int, int>> Help_Page::FindWebAddresses(const QString &text)
{
    // Addresses with a scheme, and host names that start with "www.".
    static const QRegularExpression address(QStringLiteral(
        R"((?:\b(?:https?|ftp|file)://|\bmailto:|\bwww\.)[^\s<>"]+)"),
        QRegularExpression::CaseInsensitiveOption);
    QList<QPair<int, int>> found;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        int length = int(m.capturedLength());
        // Punctuation that ends a sentence is not part of the address.
        while (length > 0 && QStringLiteral(".,;:!?)'").contains(text.at(m.capturedStart() + length - 1)))
            --length;
        if (length > 4)
            found.append({int(m.capturedStart()), length});
    }
    return found;
}

void Help_Page::AppendHelpText(const QString &text, const QColor &colour)
{
    QTextCharFormat format;
    format.setFont(textFont());
    format.setFontItalic(false);
    format.setFontUnderline(false);
    format.setForeground(colour);
    QTextCursor cursor(textBox()->document());
    cursor.movePosition(QTextCursor::End);
    // Taken before the insertion; the link offsets found below are relative to it.
    const int start = cursor.position();
    QString block = text;
    // Must come before the address search: each "\n" takes one position in the document, so
    // offsets in this string match document positions. With "\r\n" still in place, links after a
    // line break could be shifted.
    block.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    cursor.insertText(block + QLatin1Char('\n'), format);
    for (const auto &[at, length] : FindWebAddresses(block)) {
        QTextCursor link(m_box->document());
        link.setPosition(start + at);
        link.setPosition(start + at + length, QTextCursor::KeepAnchor);
        QTextCharFormat linkFormat;
        linkFormat.setAnchor(true);
        linkFormat.setAnchorHref(block.mid(at, length));
        linkFormat.setFontUnderline(true);
        // Merging keeps the font and colour of the inserted text and adds only the anchor and the
        // underline.
        link.mergeCharFormat(linkFormat);
    }
}

void Help_Page::OnHome()
{
    if (m_pages)
        m_pages->goHome();
}

// One line per wheel message over the text box, in the wheel's direction.
bool Help_Page::eventFilter(QObject *watched, QEvent *e)
{
    if (m_box && watched == m_box->viewport() && e->type() == QEvent::Wheel) {
        const auto *w = static_cast<QWheelEvent *>(e);
        QScrollBar *bar = m_box->verticalScrollBar();
        bar->setSingleStep(QFontMetrics(textFont()).lineSpacing());
        // The size of the turn is ignored, only its sign counts; a vertical delta of zero, as from
        // a sideways wheel, scrolls down.
        bar->triggerAction(w->angleDelta().y() <= 0 ? QAbstractSlider::SliderSingleStepAdd
                                                    : QAbstractSlider::SliderSingleStepSub);
        // Consumes the event, otherwise the box would scroll a second time by its own rule.
        return true;
    }
    return PageBase::eventFilter(watched, e);
}

PageTexts Help_Page::pageTexts(int) const
{
    PageTexts texts;
    texts.mode = TextMode::SingleRun;
    texts.needsBackground = false;
    // These are pointers into the page's table, so the result must not be used after the page is
    // gone.
    texts.texts = {{&m_textTable[0], TextWhite}, {&m_textTable[9], TextLightBlue}};
    return texts;
}

void Help_Page::paintEvent(QPaintEvent *e)
{
    paintPage(e);
}

QList<QWidget *> Help_Page::controls() const
{
    // Goes through textBox(), so asking for the controls before set-up creates the box instead of
    // returning a null entry.
    return {textBox(), m_home};
}

} // namespace qv
