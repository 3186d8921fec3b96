#include "gui/pages/device_page.h"

#include "gui/controls/drawing.h"
#include "gui/pages/help_page.h"
#include "gui/pages/main_page.h"
#include "gui/pages/search_page.h"
#include "platform/trace.h"
#include "core/protocol/device_table.h"
#include "core/protocol/discovery.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <cmath>

namespace qv {

DevSetupPage *DevicePage = nullptr;

DevSetupPage::DevSetupPage(QWidget *parent) : PageBase(parent)
{
    m_update = new CGdipButton(QStringLiteral("Update Firmware"), this);
    m_helpButton = new CGdipButton(this);
    m_back = new CGdipButton(this);
    m_home = new CGdipButton(this);
    m_update->setObjectName(QStringLiteral("button1010"));
    m_helpButton->setObjectName(QStringLiteral("button1014"));
    m_back->setObjectName(QStringLiteral("button1015"));
    m_home->setObjectName(QStringLiteral("button1016"));
    m_helpButton->setAccessibleName(QStringLiteral("Help"));
    m_back->setAccessibleName(QStringLiteral("Back"));
    m_home->setAccessibleName(QStringLiteral("Home"));
    connect(m_update, &QPushButton::clicked, this, &DevSetupPage::OnUpdateFirmware);
    connect(m_helpButton, &QPushButton::clicked, this, &DevSetupPage::OnHelp);
    connect(m_back, &QPushButton::clicked, this, &DevSetupPage::OnBack);
    connect(m_home, &QPushButton::clicked, this, &DevSetupPage::OnHome);
    DevicePage = this;
}

DevSetupPage::~DevSetupPage()
{
    if (DevicePage == this)
        DevicePage = nullptr;
}

CDrawListCtrl *DevSetupPage::deviceList() const
{
    if (!m_list) {
        // Beneath the page's buttons, as the first control of the page.
        m_list = new CDrawListCtrl(const_cast<DevSetupPage *>(this));
        m_list->setObjectName(QStringLiteral("list1019"));
        m_list->lower();
    }
    return m_list;
}

int DevSetupPage::listHeight(int H, int dpi)
{
    if (dpi >= 144) {
        if (dpi == 168)
            return int(H / 5.5);
        if (dpi == 192)
            return int(H / 6.2);
        return int(H / 4.55);
    }
    if (dpi == 120)
        return int(H / 4.8);
    return H / 4;
}

int DevSetupPage::macColumnWidth(const QFont &font)
{
    // The widest address: every digit the widest hexadecimal one; the text starts 10
    // pixels in and keeps as much clear of the right edge.
    return QFontMetrics(font).horizontalAdvance(QStringLiteral("DD:DD:DD:DD:DD:DD")) + 2 * 10 + 1;
}

int DevSetupPage::rowHeight(int dpi)
{
    return dpi >= 144 ? 75 : 50;
}

void DevSetupPage::setUpPage()
{
    const int W = width(), H = height();
    const int dpi = ScreenDpi;
    const int listW = int(W / 1.1);
    deviceList();
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The two drawing fonts: Arial, 11 points below 144 DPI and 13 points from 144 on.
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(qMax(1, int(std::lround((dpi >= 144 ? 13 : 11) * (dpi > 0 ? dpi : 96) / 72.0))));
    m_list->setFont(f);
    m_list->horizontalHeader()->setFont(f);
    // Rows as high as the list font (height 50) or the image list (1 x 75 from 144 DPI).
    QHeaderView *rows = m_list->verticalHeader();
    rows->setMinimumSectionSize(1);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(rowHeight(dpi));
    if (m_model)
        m_list->setModel(m_model);
    QHeaderView *header = m_list->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultAlignment(Qt::AlignCenter);
    // The MAC column holds a whole address with the cells' margins on both sides at
    // every resolution (the largest fonts need more than its share): the Name
    // column, whose names are short, gives the difference.
    const int macW = std::max(W / 5, macColumnWidth(f));
    m_list->setColumnWidth(0, W / 7);
    m_list->setColumnWidth(1, W / 5 - (macW - W / 5));
    m_list->setColumnWidth(2, W / 5);
    m_list->setColumnWidth(3, macW);
    m_list->setColumnWidth(4, listW - W / 7 - 3 * (W / 5) - 5);

    // The list starts below the heading, and is high enough for both units of a kit.
    const QRect heading = PageTextRect(m_textTable[5], size(), dpi);
    const int listY = qMax(H / 5, heading.bottom() + 1 + kClearance);
    const int twoRows = header->sizeHint().height() + 2 * rowHeight(dpi) + 2 * m_list->frameWidth() + 2;
    m_list->setGeometry(W / 20, listY, listW, qMax(listHeight(H, dpi), twoRows));

    setBackground(135, "RCDATA");
    m_update->LoadImages(163, 164, 165);
    m_helpButton->LoadImages(144, 166, 167);
    m_back->LoadImages(189, 190, 191);
    m_home->LoadImages(145, 168, 169);
    sizeButton(m_update, kWideButtonW, kWideButtonH);
    for (CGdipButton *b : {m_helpButton, m_back, m_home})
        sizeButton(b, kRoundButtonW, kRoundButtonH);
    for (CGdipButton *b : {m_update, m_helpButton, m_back, m_home})
        b->show();
    m_home->move(W - m_home->width() - 10, 20);
    m_back->move(0, 20);
    // Below the warning not to switch the units off, which it would otherwise hide.
    const QRect warning = PageTextRect(m_textTable[7], size(), dpi);
    m_update->move((W - m_update->width()) / 2,
                   qMax(int(H * 2 / 3.3) + m_update->height(), warning.bottom() + 1 + kClearance));
    // The help button keeps clear of the list and of the warning's last word.
    int helpY = qMax(int(H - 4.2 * m_helpButton->height() + 20), m_list->geometry().bottom() + 1 + kClearance);
    const QRect help(QPoint(W - m_helpButton->width(), helpY), m_helpButton->size());
    if (help.intersects(warning.adjusted(-kClearance, -kClearance, kClearance, kClearance)))
        helpY = warning.bottom() + 1 + kClearance;
    m_helpButton->move(W - m_helpButton->width(), helpY);

    if (m_discovery)
        m_discovery->start();
}

void DevSetupPage::OnUpdateFirmware()
{
    if (m_updateFirmware)
        m_updateFirmware();
    else
        trace("Update Firmware: no upgrade flow attached\n");
}

void DevSetupPage::OnHelp()
{
    if (m_pages)
        m_pages->showOnly(m_pages->help);
}

void DevSetupPage::OnBack()
{
    if (m_pages)
        m_pages->showOnly(m_pages->search);
}

void DevSetupPage::OnHome()
{
    if (m_pages)
        m_pages->goHome();
}

PageTexts DevSetupPage::pageTexts(int) const
{
    PageTexts texts;
    texts.mode = TextMode::SingleRun;
    texts.texts = {{&m_textTable[0], TextWhite}, {&m_textTable[5], TextLightBlue}, {&m_textTable[7], TextYellow}};
    return texts;
}

void DevSetupPage::paintEvent(QPaintEvent *e)
{
    paintPage(e);
}

} // namespace qv
