#pragma once
// The tool's two commands to the units, sent from the window thread over the units'
// TCP connections: the upgrade request and the reset.
#include "core/protocol/device_table.h"

namespace qv {

// Sends an upgrade request on the first connection of that unit: the send result, or
// -1 when the unit has no connection (the sequence number is used up all the same)
// or its connection is busy sending the image (the unit is being served already).
int SendUpdateRequest(TcpInfoList &connections, DeviceId id);

// Sends one reset message (one sequence number) on every connection, in list order,
// and notes on each connection it went out on that its unit is rebooting.
void SendResetAll(TcpInfoList &connections);
// The reset for one unit only (its first connection); the send result, -1 without one.
int SendReset(TcpInfoList &connections, DeviceId id);

} // namespace qv
