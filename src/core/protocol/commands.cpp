#include "core/protocol/commands.h"

#include "platform/trace.h"
#include "core/protocol/juvc_wire.h"
#include "core/protocol/unit_link.h"

namespace qv {

namespace {

// A command never waits behind an image transfer on the same connection: its bytes
// would otherwise have to wait (freezing the window) or land inside a chunk.
int sendCommand(const TcpInfo &t, const juvc::HdrBytes &msg)
{
    std::unique_lock<std::mutex> lock;
    if (t.link) {
        lock = std::unique_lock<std::mutex>(t.link->sendLock, std::try_to_lock);
        if (!lock.owns_lock()) {
            trace("unit %s is receiving its image: command type %u not sent\n", qPrintable(deviceIdText(t.ID)),
                  unsigned(juvc::getLe32(msg.data() + 4)));
            return -1;
        }
    }
    return int(net::sendAll(t.hSocket, msg.data(), msg.size()));
}

} // namespace

int SendUpdateRequest(TcpInfoList &connections, DeviceId id)
{
    const juvc::HdrBytes msg = juvc::buildUpdateRequest();
    const int i = connections.find(id);
    if (i < 0)
        return -1;
    const TcpInfo &t = connections.entries()[size_t(i)];
    // Counted before it goes out: the answer may be read before the send returns.
    if (t.link)
        t.link->requestsOut.fetch_add(1);
    const int sent = sendCommand(t, msg);
    if (sent < 0 && t.link)
        t.link->requestsOut.fetch_sub(1);
    return sent;
}

void SendResetAll(TcpInfoList &connections)
{
    const juvc::HdrBytes msg = juvc::buildReset();
    traceRaw("--------JUVC_TYPE_RESET---------\n");
    const std::vector<TcpInfo> entries = connections.entries();
    for (const TcpInfo &t : entries)
        if (sendCommand(t, msg) >= 0)
            connections.markResetSent(t.hSocket);
}

int SendReset(TcpInfoList &connections, DeviceId id)
{
    const juvc::HdrBytes msg = juvc::buildReset();
    const int i = connections.find(id);
    if (i < 0)
        return -1;
    const TcpInfo t = connections.entries()[size_t(i)];
    traceRaw("--------JUVC_TYPE_RESET---------\n");
    const int sent = sendCommand(t, msg);
    if (sent >= 0)
        connections.markResetSent(t.hSocket);
    return sent;
}

} // namespace qv
