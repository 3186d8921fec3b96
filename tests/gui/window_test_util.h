#pragma once
// The window as the tests make it: without the per-user lock (test programs run beside
// each other) and, unless asked for, without discovery and the update check.
#include "gui/app/quorvane_dlg.h"

namespace qvtest {

inline qv::CQuorvaneDlg::Options windowOptions(bool discovery = false, bool updateCheck = false)
{
    qv::CQuorvaneDlg::Options o;
    o.singleInstance = false;
    o.startDiscovery = discovery;
    o.startUpdateCheck = updateCheck;
    return o;
}

} // namespace qvtest
