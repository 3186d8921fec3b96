#pragma once
// The window on the device page with the simulated kit's units, as the upgrade tests
// drive it.
#include "core/protocol/device_table.h"
#include "support/sim_process.h"
#include "window_test_util.h"

#include <memory>

namespace qvtest {

// The window with the simulated kit's two units listed and connected on the device page.
struct KitWindow {
    explicit KitWindow(const QStringList &simArgs) : kit(simArgs)
    {
        if (!kit.ready())
            return;
        dlg = std::make_unique<qv::CQuorvaneDlg>(windowOptions(true));
        dlg->OnInitDialog();
        dlg->show();
        dlg->pages().showOnly(dlg->devicePage());
    }
    ~KitWindow()
    {
        if (dlg)
            dlg->shutdown();
    }
    bool unitsConnected() const
    {
        const qv::DeviceListModel &rows = dlg->deviceTable()->rows();
        return rows.count() == 2 && rows.unit(0).status == qv::UnitStatus::Connected
            && rows.unit(1).status == qv::UnitStatus::Connected;
    }
    qv::DevSetupPage *page() const { return dlg->devicePage(); }

    qv::test::SimProcess kit;
    std::unique_ptr<qv::CQuorvaneDlg> dlg;
};

} // namespace qvtest
