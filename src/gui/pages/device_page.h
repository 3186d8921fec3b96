#pragma once
// The device page: the list of the kit's units, Update Firmware and the navigation
// buttons. Its set-up starts discovery, which then runs whichever page is shown.
#include "gui/controls/device_list.h"
#include "gui/pages/page_base.h"

#include <QFont>

#include <functional>


namespace qv {

class DeviceListModel;
class Discovery;

class DevSetupPage : public PageBase {
    Q_OBJECT
public:
    explicit DevSetupPage(QWidget *parent = nullptr);
    ~DevSetupPage() override;

    // The device list shown and the discovery started by the set-up, if not running
    // already (either may be null).
    void setDevices(DeviceListModel *model, Discovery *discovery)
    {
        m_model = model;
        m_discovery = discovery;
    }
    void setUpPage() override;
    QList<QWidget *> controls() const override { return {m_update, m_helpButton, m_back, m_home}; }

    // The device list; made at its first use (the page's set-up at the latest).
    CDrawListCtrl *deviceList() const;
    CGdipButton *updateButton() const { return m_update; }
    CGdipButton *helpButton() const { return m_helpButton; }
    CGdipButton *backButton() const { return m_back; }
    CGdipButton *homeButton() const { return m_home; }

    // The upgrade run on Update Firmware.
    void setUpdateFirmware(std::function<void()> fn) { m_updateFirmware = std::move(fn); }

    // Height of the device list for a page of height `H` at `dpi`.
    static int listHeight(int H, int dpi);
    // The MAC column's width for the list's font: a whole address with the cells' margins.
    static int macColumnWidth(const QFont &font);
    // Height of a device list row at `dpi`: the list font's cell (height 50), or the
    // 75-pixel rows of the image list from 144 DPI on.
    static int rowHeight(int dpi);

public Q_SLOTS:
    void OnUpdateFirmware();
    void OnHelp();
    void OnBack();
    void OnHome();

    PageTexts pageTexts(int stateKey) const override;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    mutable CDrawListCtrl *m_list = nullptr;
    CGdipButton *m_update;
    CGdipButton *m_helpButton;
    CGdipButton *m_back;
    CGdipButton *m_home;
    DeviceListModel *m_model = nullptr;
    Discovery *m_discovery = nullptr;
    std::function<void()> m_updateFirmware;
};

extern DevSetupPage *DevicePage;

} // namespace qv
