#include "gui/pages/search_page.h"

#include "gui/controls/message_box.h"
#include "gui/pages/device_page.h"
#include "gui/pages/help_page.h"
#include "gui/pages/main_page.h"

#include "core/wifi/kit_network_list.h"
#include "platform/resources.h"

#include <QPainter>

#include <cmath>

namespace qv {

SeachPage *SearchPagePtr = nullptr;


SeachPage::SeachPage(QWidget *parent) : PageBase(parent)
{
    m_model = new KitNetworkListModel(this);
    m_home = new CGdipButton(QStringLiteral("        "), this);
    m_help = new CGdipButton(this);
    m_home->setObjectName(QStringLiteral("button1013"));
    m_help->setObjectName(QStringLiteral("button1015"));
    m_home->setAccessibleName(QStringLiteral("Home"));
    m_help->setAccessibleName(QStringLiteral("Help"));
    connect(m_home, &QPushButton::clicked, this, &SeachPage::OnHome);
    connect(m_help, &QPushButton::clicked, this, &SeachPage::OnHelp);
    SearchPagePtr = this;
}

CUseListBoxNew *SeachPage::networkList() const
{
    if (!m_list) {
        auto *self = const_cast<SeachPage *>(this);
        m_list = new CUseListBoxNew(self);
        m_list->setObjectName(QStringLiteral("list1000"));
        m_list->setModel(m_model);
        // Beneath the page's buttons and before them in the tab order, as the first
        // control of the page.
        m_list->lower();
        QWidget::setTabOrder(m_list, m_home);
        QWidget::setTabOrder(m_home, m_help);
        // Asked on every choice the user makes, never on a row the focus alone made current.
        connect(m_list, &CUseListBoxNew::rowChosen, self, &SeachPage::OnSelectNetwork);
    }
    return m_list;
}

SeachPage::~SeachPage()
{
    if (SearchPagePtr == this)
        SearchPagePtr = nullptr;
}

void SeachPage::setUpPage()
{
    setBackground(139, "RCDATA");
    const int W = width(), H = height();
    networkList();
    m_list->setGeometry(W / 17, H / 4, int(W / 1.1), int(H / 2.4));
    m_list->setDpi(ScreenDpi);
    m_home->LoadImages(145, 168, 169);
    m_help->LoadImages(144, 166, 167);
    sizeButton(m_home, kRoundButtonW, kRoundButtonH);
    sizeButton(m_help, kRoundButtonW, kRoundButtonH);
    m_home->show();
    m_help->show();
    m_home->move(W - m_home->width() - 10, 20);
    // Clear of the list's corner, which the button would otherwise cover.
    m_help->move(W - m_help->width(),
                 qMax(int(H - m_help->height() * 4.2), m_list->geometry().bottom() + 1 + kClearance));
}

QString SeachPage::connectQuestion(const QString &name)
{
    return QStringLiteral("Connect to ") + QStringLiteral(" ''") + name + QStringLiteral("''  device?");
}

void SeachPage::OnSelectNetwork(int row)
{
    // The choice comes from the list after the click's own handling. A busy window may
    // meet a further click (below the rows, say, which clears the selection) before
    // it gets here: the row the user chose still counts, not the selection left now.
    const QModelIndex chosen = m_model->index(row);
    if (!chosen.isValid())
        return;
    const QString name = chosen.data().toString();
    TextItem &item = SharedMessageBox.item;
    item.text = connectQuestion(name);
    item.size = 13.0f;
    item.bold = false;
    item.offsetX = 0.0f;
    item.offsetY = -100.0f;
    item.hasSecondText = false;
    item.secondText.clear();
    if (SharedMessageBox.DoModal() == 2)
        return;
    if (m_connect && m_connect(name) && m_pages)
        m_pages->showOnly(m_pages->device);
}

void SeachPage::OnCancel()
{
    if (m_pages)
        m_pages->showOnly(m_pages->device);
}

void SeachPage::OnHome()
{
    if (m_pages)
        m_pages->goHome();
}

void SeachPage::OnHelp()
{
    if (m_pages)
        m_pages->showOnly(m_pages->help);
}

PageTexts SeachPage::pageTexts(int) const
{
    PageTexts texts;
    texts.mode = TextMode::Lines;
    texts.texts = {{&m_textTable[0], TextWhite}, {&m_textTable[4], TextLightBlue}};
    return texts;
}

void SeachPage::paintEvent(QPaintEvent *e)
{
    paintPage(e);
}

} // namespace qv
