#include "gui/pages/search_page.h"

#include "gui/controls/message_box.h"
#include "gui/pages/device_page.h"
#include "gui/pages/help_page.h"
#include "gui/pages/main_page.h"

#include "core/wifi/kit_network_list.h"
#include "platform/resources.h"

#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <cmath>

namespace qv {

SeachPage *SearchPagePtr = nullptr;

namespace {

// One network per 64-pixel row: the signal icon at the left, the name in large white
// letters from x = 60, a thin light line under the row, a lighter row under the pointer.
class NetworkRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(option.rect.width(), 64);
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect r = option.rect;
        p->save();
        p->fillRect(r, (option.state & QStyle::State_MouseOver) ? QColor(106, 112, 122) : PageColor);
        QFont f(QStringLiteral("Arial"));
        f.setPixelSize(30);
        p->setFont(f);
        p->setPen(Qt::white);
        const QFontMetrics fm(f);
        TextOut(*p, r.left() + 60, r.top() + (r.height() - fm.height()) / 2, index.data().toString());
        QPixmap icon;
        icon.loadFromData(loadResource("ICON", index.data(KitNetworkListModel::IconIdRole).toInt()));
        if (!icon.isNull())
            p->drawPixmap(r.left() + 5, r.top() + (r.height() - 32) / 2, icon.scaled(32, 32));
        p->setPen(QColor(211, 218, 223));
        p->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p->restore();
    }
};

} // namespace

SeachPage::SeachPage(QWidget *parent) : PageBase(parent)
{
    m_model = new KitNetworkListModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("list1000"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new NetworkRowDelegate(m_list));
    m_list->setMouseTracking(true);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setStyleSheet(QStringLiteral("QListView { background: rgb(55,58,63); border: none; }"));
    m_home = new CGdipButton(QStringLiteral("        "), this);
    m_help = new CGdipButton(this);
    m_home->setObjectName(QStringLiteral("button1013"));
    m_help->setObjectName(QStringLiteral("button1015"));
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, &SeachPage::OnSelectNetwork);
    connect(m_home, &QPushButton::clicked, this, &SeachPage::OnHome);
    connect(m_help, &QPushButton::clicked, this, &SeachPage::OnHelp);
    SearchPagePtr = this;
}

SeachPage::~SeachPage()
{
    if (SearchPagePtr == this)
        SearchPagePtr = nullptr;
}

void SeachPage::setUp()
{
    setBackground(139, "RCDATA");
    const int W = width(), H = height();
    m_list->setGeometry(W / 17, H / 4, int(W / 1.1), int(H / 2.4));
    m_home->LoadImages(145, 168, 169);
    m_help->LoadImages(144, 166, 167);
    sizeButton(m_home, kRoundButtonW, kRoundButtonH);
    sizeButton(m_help, kRoundButtonW, kRoundButtonH);
    m_home->show();
    m_help->show();
    m_home->move(W - m_home->width() - 10, 20);
    m_help->move(W - m_help->width(), int(H - m_help->height() * 4.2));
}

QString SeachPage::connectQuestion(const QString &name)
{
    return QStringLiteral("Connect to ") + QStringLiteral(" ''") + name + QStringLiteral("''  device?");
}

void SeachPage::OnSelectNetwork()
{
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid())
        return;
    const QString name = current.data().toString();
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

void SeachPage::paintEvent(QPaintEvent *e)
{
    PageTexts texts;
    texts.mode = TextMode::Lines;
    texts.texts = {{&m_textTable[0], TextWhite}, {&m_textTable[4], TextLightBlue}};
    paintPage(e, texts);
}

} // namespace qv
