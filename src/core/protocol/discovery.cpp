#include "core/protocol/discovery.h"

#include "platform/netif.h"
#include "platform/trace.h"
#include "platform/uicall.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace qv {

Discovery::Discovery(DeviceTable *table, QObject *parent) : QObject(parent), m_table(table)
{
    connect(table, &DeviceTable::connectionOpened, this, [this](DeviceId id) {
        m_connectedEver.insert(id);
        m_failedAt.remove(id);
    });
    table->setAdmission([this](DeviceId id) { return admit(id); });
    connect(table, &DeviceTable::connectFailed, this, [this](DeviceId id) {
        m_candidates.remove(id);
        if (m_failedAt.size() >= 16384) {  // bounded: the oldest failures are forgotten
            const qint64 now = steadyNowMs();
            for (auto it = m_failedAt.begin(); it != m_failedAt.end();)
                it = now - it.value() > kRefusedBackoffMs ? m_failedAt.erase(it) : std::next(it);
            if (m_failedAt.size() >= 16384)
                m_failedAt.clear();
        }
        m_failedAt.insert(id, steadyNowMs());
    });
}

Discovery::~Discovery()
{
    stop();
}

bool Discovery::InitSearchSocket()
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        traceRaw("socket error!\n");
        return false;
    }
    int one = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    timeval tv{kReceiveTimeoutMs / 1000, 0};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(juvc::kUdpPort);
    if (::bind(m_socket, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        traceRaw("bind error!\n");
        return false;
    }
    BuildBroadcastList();
    return true;
}

std::vector<sockaddr_in> Discovery::BuildBroadcastList()
{
    return BuildBroadcastList(queryAdapters());
}

std::vector<sockaddr_in> Discovery::BuildBroadcastList(const std::vector<AdapterInfo> &adapters)
{
    std::vector<sockaddr_in> list;
    for (const AdapterInfo &a : adapters) {
        traceRepeatingRaw("\tAdapter Desc: \t%s\n", a.description.c_str());
        traceRepeatingRaw("\tAdapter Name: \t%s\n", a.name.c_str());
        if (a.address == 0)
            continue;
        sockaddr_in e{};
        e.sin_family = AF_INET;
        e.sin_port = htons(juvc::kUdpPort);
        // a.b.c.255 whatever the mask: the last octet is the high byte in memory.
        e.sin_addr.s_addr = a.address | htonl(0x000000FFu);
        list.push_back(e);
    }
    return list;
}

void Discovery::start()
{
    if (running())
        return;
    m_stop = false;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_bound = InitSearchSocket();
    m_recvThread = std::thread([this] { SearchRecvThread(); });
    m_sendThread = std::thread([this] { SearchSendThread(); });
}

void Discovery::stop()
{
    if (!running())
        return;
    {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_stop = true;
    }
    m_sleepCv.notify_all();
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(m_wakeFd, &one, sizeof one);
    }
    m_sendThread.join();
    m_recvThread.join();
    if (m_socket >= 0)
        ::close(m_socket);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    m_socket = m_wakeFd = -1;
    qDeleteAll(m_unitTimers);
    m_unitTimers.clear();
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.clear();
    m_queuedAt.clear();
    m_queuedNew = 0;
    m_listed.clear();
}

bool Discovery::sleepInterruptible(int ms)
{
    std::unique_lock<std::mutex> lock(m_sleepMutex);
    return !m_sleepCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void Discovery::SearchSendThread()
{
    juvc::HdrBytes request = juvc::buildSearchRequest(0);
    uint16_t pass = 0;
    // Each pass broadcasts on the adapters as they are; the system is asked for them
    // again only when it has announced a change.
    AdapterList adapters;
    while (!m_stop) {
        const std::vector<sockaddr_in> list = BuildBroadcastList(adapters.current());
        juvc::putLe16(&request[8], pass);
        for (size_t i = 0; i < list.size(); ++i) {
            const ssize_t sent = m_socket < 0 ? -1
                : ::sendto(m_socket, request.data(), request.size(), 0,
                           reinterpret_cast<const sockaddr *>(&list[i]), sizeof list[i]);
            traceRepeatingRaw("%d/%d, sendto bytes = %d, %x\n", int(i), int(list.size()), int(sent),
                     unsigned(list[i].sin_addr.s_addr));
        }
        ++pass;
        m_pass.fetch_add(1);
        if (!sleepInterruptible(kSearchPeriodMs))
            break;
    }
}

void Discovery::SearchRecvThread()
{
    while (!m_stop) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, kReceiveTimeoutMs);
        if (m_stop)
            break;
        if (ready <= 0 || !(fds[0].revents & POLLIN)) {
            if (m_socket < 0)  // no socket: wait out the receive period
                sleepInterruptible(kReceiveTimeoutMs);
            continue;
        }
        // Every receive starts from a zero-filled buffer: nothing of an earlier
        // datagram can show through a shorter one.
        uint8_t buf[256] = {};
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(m_socket, buf, sizeof buf, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (n < 0)
            continue;
        juvc::DeviceInfo info;
        if (!juvc::decodeSearchReply(buf, size_t(n), &info))
            continue;
        char fromText[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, fromText, sizeof fromText);
        traceRepeatingRaw("recvfrom : %s, bytes = %d, Type = %d\n", fromText, int(n), 1);
        queueReply(from.sin_addr.s_addr, info);
    }
}

void Discovery::queueReply(DeviceId id, const juvc::DeviceInfo &info)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        const auto at = m_queuedAt.constFind(id);
        if (at != m_queuedAt.constEnd()) {
            m_queue[*at].info = info;  // the latest reply of a source counts
            return;
        }
        const bool listed = m_listed.contains(id);
        if (!listed) {
            if (m_queuedNew >= kMaxPendingNew) {
                ++m_ignored;
                return;
            }
            ++m_queuedNew;
        }
        wake = m_queue.empty();
        m_queuedAt.insert(id, m_queue.size());
        m_queue.push_back({id, info});
    }
    if (wake)
        postCall(this, [this] { acceptQueuedReplies(); });
}

void Discovery::acceptQueuedReplies()
{
    std::vector<Reply> batch;
    quint64 dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        batch.swap(m_queue);
        m_queuedAt.clear();
        m_queuedNew = 0;
        dropped = m_ignored;
        m_ignored = 0;
    }
    if (m_stop)
        return;
    DeviceListModel &rows = m_table->rows();
    const qint64 now = steadyNowMs();
    for (const Reply &r : batch) {
        if (m_listOnlyConnected && m_hook && rows.findRow(r.id) < 0) {
            if (!tryCandidate(r.id, r.info, now))
                ++dropped;
            continue;
        }
        if (rows.findRow(r.id) < 0 && rows.count() >= kMaxUnits) {
            // A full table keeps its place for sources that take connections: a source
            // whose connection failed lately waits, one that never took a connection
            // gives up its row.
            const auto failed = m_failedAt.constFind(r.id);
            if ((failed != m_failedAt.constEnd() && now - *failed < kRefusedBackoffMs) || !evictUnconnectedRow()) {
                ++dropped;
                continue;
            }
        }
        acceptReply(r.id, r.info);
    }
    if (dropped)
        trace("Discovery: %llu replies from unlisted sources ignored, the table holds %d units\n",
              static_cast<unsigned long long>(dropped), rows.count());
}

void Discovery::acceptReply(DeviceId id, const juvc::DeviceInfo &info)
{
    m_unitTcpPort = info.TcpPort;
    listReply(id, info, true);
}

void Discovery::listReply(DeviceId id, const juvc::DeviceInfo &info, bool connect, bool tellNow)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_listed.insert(id);
    }
    DeviceListModel &rows = m_table->rows();
    const QString name = deviceName(info);
    if (rows.findRow(id) < 0)
        m_listedAt.insert(id, steadyNowMs());
    const int row = rows.FindOrAddDeviceRow(name, id);
    rows.SetDeviceCell(row, DeviceListModel::ColType, deviceRoleText(info));
    rows.SetDeviceCell(row, DeviceListModel::ColName, name);
    retireRebootedConnection(id);
    if (connect && m_hook)
        m_hook(id);
    const QString version = deviceVersion(info);
    rows.SetDeviceCell(row, DeviceListModel::ColVersion, version);
    const QString mac = deviceMacText(info);
    rows.SetDeviceCell(row, DeviceListModel::ColMac, mac);
    rows.setUnitReply(row, info.Rol, name, version, mac);
    traceRepeatingLine(mac);
    restartUnitTimer(id);
    if (!tellNow) {
        // Told once control is back in the event loop: what follows (the flow may
        // end its wait and show a box) never runs inside the caller's step.
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (m_stop || m_table->rows().findRow(id) < 0)
                    return;
                m_table->noteUnitHeard(id);
                Q_EMIT unitListed(id);
            },
            Qt::QueuedConnection);
        return;
    }
    m_table->noteUnitHeard(id);
    Q_EMIT unitListed(id);
}

bool Discovery::tryCandidate(DeviceId id, const juvc::DeviceInfo &info, qint64 now)
{
    if (const auto c = m_candidates.find(id); c != m_candidates.end()) {
        c->info = info;  // its latest reply is the one listed
        return true;
    }
    if (const auto failed = m_failedAt.constFind(id); failed != m_failedAt.constEnd() && now - *failed < kRefusedBackoffMs)
        return false;
    if (m_candidates.size() >= kMaxCandidates || m_table->rows().count() + m_candidates.size() >= kMaxUnits) {
        // A connection that never ends its attempt frees its place after the longest
        // attempt a connection makes.
        for (auto it = m_candidates.begin(); it != m_candidates.end();)
            it = now - it->sinceMs > kCandidateWaitMs ? m_candidates.erase(it) : std::next(it);
        if (m_candidates.size() >= kMaxCandidates || m_table->rows().count() + m_candidates.size() >= kMaxUnits)
            return false;
    }
    m_candidates.insert(id, {info, now});
    // The connection is made to the port this source named.
    m_unitTcpPort = info.TcpPort;
    m_hook(id);
    return true;
}

bool Discovery::admit(DeviceId id)
{
    const auto c = m_candidates.constFind(id);
    if (c == m_candidates.constEnd() || m_stop)
        return false;
    const juvc::DeviceInfo info = c->info;
    m_candidates.erase(c);
    m_connectedEver.insert(id);
    // Called while its connection is being recorded: the row now, the news later.
    listReply(id, info, false, false);
    return true;
}

bool Discovery::evictUnconnectedRow()
{
    DeviceListModel &rows = m_table->rows();
    const qint64 now = steadyNowMs();
    for (int r = 0; r < rows.count(); ++r) {
        const DeviceId id = rows.deviceId(r);
        if (m_connectedEver.contains(id) || m_table->tcpInfo().find(id) >= 0 || m_table->members().find(id))
            continue;
        if (!m_failedAt.contains(id) && now - m_listedAt.value(id, now) < kUnconnectedGraceMs)
            continue;
        trace("Discovery: %s never took a connection and gives up its row\n", qPrintable(deviceIdText(id)));
        forgetRow(id);
        Q_EMIT unitRemoved(id);
        return true;
    }
    return false;
}

// A unit that answers again after its reset has rebooted, however short the reboot
// was, and has forgotten its old connection without a word: that connection ends
// here (its thread wakes and ends), so the hook connects the unit again.
void Discovery::retireRebootedConnection(DeviceId id)
{
    TcpInfoList &tcp = m_table->tcpInfo();
    const int i = tcp.find(id);
    if (i < 0)
        return;
    const TcpInfo t = tcp.entries()[size_t(i)];
    const qint64 now = steadyNowMs();
    if (t.resetSentAtMs >= 0 && now - t.resetSentAtMs >= kRebootSettleMs) {
        retireConnection(id, "answers again after its reset");
        return;
    }
    // A unit in the middle of its upgrade whose connection has gone quiet while it
    // answers discovery has lost that connection without a word.
    const UpgradeMember *m = m_table->members().find(id);
    if (m && t.link && m->linkSerial == t.link->serial
        && (m->stage == MemberStage::Taking || m->stage == MemberStage::Checking || m->stage == MemberStage::Burning)
        && now - t.link->lastHeardMs.load() >= kQuietConnectionMs)
        retireConnection(id, "answers discovery while its connection is quiet");
}

// Ends the unit's connection here (its thread wakes and ends) and forgets it, so that
// the connection hook connects the unit again.
void Discovery::retireConnection(DeviceId id, const char *why)
{
    TcpInfoList &tcp = m_table->tcpInfo();
    const int i = tcp.find(id);
    if (i < 0)
        return;
    const TcpInfo t = tcp.entries()[size_t(i)];
    trace("unit %s %s: its old connection ends\n", qPrintable(deviceIdText(id)), why);
    tcp.CloseTcpInfo(id);
    m_table->connections().markGone(id);
    if (t.link)
        m_table->members().connectionLost(id, t.link->serial);
    tcp.removeSocket(t.hSocket);
}

void Discovery::restartUnitTimer(DeviceId id)
{
    QTimer *&t = m_unitTimers[id];
    if (!t) {
        t = new QTimer(this);
        t->setInterval(kUnitTimeoutMs);
        connect(t, &QTimer::timeout, this, [this, id] { unitGone(id); });
    }
    t->stop();
    t->start();
}

// The unit's row, its timer and what discovery knows of it as a listed source go.
void Discovery::forgetRow(DeviceId id)
{
    // The timer may be the caller: it goes once control is back in the event loop.
    if (QTimer *t = m_unitTimers.take(id)) {
        t->stop();
        t->deleteLater();
    }
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_listed.remove(id);
    }
    m_listedAt.remove(id);
    m_table->rows().DeleteDeviceRow(id);
}

void Discovery::unitGone(DeviceId id)
{
    forgetRow(id);
    TcpInfoList &tcp = m_table->tcpInfo();
    if (const int i = tcp.find(id); i >= 0 && tcp.entries()[size_t(i)].link)
        m_table->members().connectionLost(id, tcp.entries()[size_t(i)].link->serial);
    tcp.CloseTcpInfo(id);
    m_table->connections().markGone(id);
    tcp.RemoveTcpInfo(id);
    m_table->noteUnitGone(id);
    Q_EMIT unitRemoved(id);
}

} // namespace qv
