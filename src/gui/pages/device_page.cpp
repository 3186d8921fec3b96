#include "gui/pages/device_page.h"

#include "gui/controls/drawing.h"
#include "gui/pages/help_page.h"
#include "gui/pages/main_page.h"
#include "gui/pages/search_page.h"
#include "platform/trace.h"
#include "core/protocol/device_table.h"
#include "core/protocol/discovery.h"

#include <QHeaderView>
#include <QTableView>

namespace qv {

DevSetupPage *DevicePage = nullptr;

DevSetupPage::DevSetupPage(QWidget *parent) : PageBase(parent)
{
    m_list = new CDrawListCtrl(this);
    m_list->setObjectName(QStringLiteral("list1019"));
    m_update = new CGdipButton(QStringLiteral("Update Firmware"), this);
    m_helpButton = new CGdipButton(this);
    m_back = new CGdipButton(this);
    m_home = new CGdipButton(this);
    m_update->setObjectName(QStringLiteral("button1010"));
    m_helpButton->setObjectName(QStringLiteral("button1014"));
    m_back->setObjectName(QStringLiteral("button1015"));
    m_home->setObjectName(QStringLiteral("button1016"));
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

void DevSetupPage::setUp()
{
    const int W = width(), H = height();
    const int dpi = ScreenDpi;
    const int listW = int(W / 1.1);
    m_list->setGeometry(W / 20, H / 5, listW, listHeight(H, dpi));
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(dpi >= 144 ? 13 : 11);
    m_list->setFont(f);
    m_list->horizontalHeader()->setFont(f);
    if (m_model)
        m_list->setModel(m_model);
    QHeaderView *header = m_list->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultAlignment(Qt::AlignCenter);
    m_list->setColumnWidth(0, W / 7);
    for (int c = 1; c <= 3; ++c)
        m_list->setColumnWidth(c, W / 5);
    m_list->setColumnWidth(4, listW - W / 7 - 3 * (W / 5) - 5);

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
    m_helpButton->move(W - m_helpButton->width(), int(H - 4.2 * m_helpButton->height() + 20));
    m_back->move(0, 20);
    // Below the warning not to switch the units off, which it would otherwise hide.
    m_update->move((W - m_update->width()) / 2, int(H * 2 / 3.3) + m_update->height());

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

void DevSetupPage::paintEvent(QPaintEvent *e)
{
    PageTexts texts;
    texts.mode = TextMode::SingleRun;
    texts.texts = {{&m_textTable[0], TextWhite}, {&m_textTable[5], TextLightBlue}, {&m_textTable[7], TextYellow}};
    paintPage(e, texts);
}

} // namespace qv
