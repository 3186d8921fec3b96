#include "gui/pages/help_page.h"

#include "gui/controls/drawing.h"
#include "gui/pages/main_page.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QWheelEvent>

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
    m_box = new QTextBrowser(this);
    m_box->setObjectName(QStringLiteral("text1023"));
    m_box->setReadOnly(true);
    m_box->setOpenLinks(false);
    m_box->setOpenExternalLinks(false);
    m_box->setFrameShape(QFrame::NoFrame);
    m_box->setStyleSheet(QStringLiteral("QTextBrowser { background: rgb(55,58,63); border: none; }"
                                        "QScrollBar:vertical { background: rgb(55,58,63); width: 10px; }"
                                        "QScrollBar::handle:vertical { background: rgb(92,97,105); border-radius: 4px;"
                                        " min-height: 24px; }"
                                        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                                        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
    m_box->viewport()->installEventFilter(this);
    connect(m_box, &QTextBrowser::anchorClicked, this, [](const QUrl &url) { QDesktopServices::openUrl(url); });
    m_home = new CGdipButton(QStringLiteral("        "), this);
    m_home->setObjectName(QStringLiteral("button1016"));
    connect(m_home, &QPushButton::clicked, this, &Help_Page::OnHome);
}

void Help_Page::setUp()
{
    setBackground(199, "PNG");
    m_home->LoadImages(145, 168, 169);
    sizeButton(m_home, kRoundButtonW, kRoundButtonH);
    m_home->show();
    m_home->move(width() - m_home->width() - 10, 20);

    const int dpi = ScreenDpi > 0 ? ScreenDpi : 96;
    m_box->resize(dluToPixelsX(kBoxWidthDlu, dpi), dluToPixelsY(kBoxHeightDlu, dpi));
    m_box->move(int((width() - m_box->width()) / 1.5), int((height() - m_box->height()) / 2.3));
    // The box starts below the heading, so the heading stays readable.
    const int top = headingBottom() + 8;
    if (m_box->y() < top) {
        const int bottom = m_box->geometry().bottom();
        m_box->setGeometry(m_box->x(), top, m_box->width(), qMax(0, bottom - top + 1));
    }
    AppendHelpText(kInstructions, TextWhite);
    AppendHelpText(kNotes, TextYellow);
    m_box->moveCursor(QTextCursor::Start);
}

int Help_Page::headingBottom() const
{
    const TextItem &heading = m_textTable[9];
    const int dpi = screenLogicalDpi();
    const QFontMetrics fm(MakePageFont(heading, dpi > 0 ? dpi : logicalDpiY()));
    QPoint pos((width() - fm.horizontalAdvance(heading.text)) / 2, (height() - fm.height()) / 2);
    ScaleTextOffset(pos, heading.offsetX, heading.offsetY);
    return pos.y() + fm.height();
}

void Help_Page::AppendHelpText(const QString &text, const QColor &colour)
{
    QTextCharFormat format;
    format.setFontFamilies({QStringLiteral("Arial")});
    format.setFontPointSize(11.25);
    format.setFontWeight(QFont::Normal);
    format.setFontItalic(false);
    format.setFontUnderline(false);
    format.setForeground(colour);
    QTextCursor cursor(m_box->document());
    cursor.movePosition(QTextCursor::End);
    QString block = text;
    block.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    cursor.insertText(block + QLatin1Char('\n'), format);
}

void Help_Page::OnHome()
{
    if (m_pages)
        m_pages->goHome();
}

// One line per wheel message over the text box, in the wheel's direction.
bool Help_Page::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == m_box->viewport() && e->type() == QEvent::Wheel) {
        const auto *w = static_cast<QWheelEvent *>(e);
        QScrollBar *bar = m_box->verticalScrollBar();
        QFont lineFont(QStringLiteral("Arial"));
        lineFont.setPointSizeF(11.25);
        bar->setSingleStep(QFontMetrics(lineFont).lineSpacing());
        bar->triggerAction(w->angleDelta().y() <= 0 ? QAbstractSlider::SliderSingleStepAdd
                                                    : QAbstractSlider::SliderSingleStepSub);
        return true;
    }
    return PageBase::eventFilter(watched, e);
}

void Help_Page::paintEvent(QPaintEvent *e)
{
    PageTexts texts;
    texts.mode = TextMode::SingleRun;
    texts.needsBackground = false;
    texts.texts = {{&m_textTable[0], TextWhite}, {&m_textTable[9], TextLightBlue}};
    paintPage(e, texts);
}

} // namespace qv
