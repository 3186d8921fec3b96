#pragma once
// The network choice page: the kit's Wi-Fi networks found by the scan; choosing one
// asks for confirmation and joins it, then the device page follows.
#include "gui/controls/list_boxes.h"
#include "gui/pages/page_base.h"

#include <functional>

namespace qv {

class KitNetworkListModel;

class SeachPage : public PageBase {
    Q_OBJECT
public:
    explicit SeachPage(QWidget *parent = nullptr);
    ~SeachPage() override;

    void setUpPage() override;  // InitSeachPage
    QList<QWidget *> controls() const override { return {networkList(), m_home, m_help}; }

    // The network list; made at its first use (the page's set-up at the latest).
    CUseListBoxNew *networkList() const;
    // The rows the kit-network scan fills.
    KitNetworkListModel *networkModel() const { return m_model; }
    CGdipButton *homeButton() const { return m_home; }
    CGdipButton *helpButton() const { return m_help; }

    // Joins the named kit network; true when the platform's network list could be
    // read (the device page follows), false to stay on this page.
    void setConnect(std::function<bool(const QString &)> connect) { m_connect = std::move(connect); }

    // "Connect to  ''<name>''  device?"
    static QString connectQuestion(const QString &name);

public Q_SLOTS:
    // The user chose `row` of the network list: asks whether to join it.
    void OnSelectNetwork(int row);
    void OnCancel();
    void OnHome();
    void OnHelp();

    PageTexts pageTexts(int stateKey) const override;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    KitNetworkListModel *m_model;
    mutable CUseListBoxNew *m_list = nullptr;
    CGdipButton *m_home;
    CGdipButton *m_help;
    std::function<bool(const QString &)> m_connect;
};

extern SeachPage *SearchPagePtr;

} // namespace qv
