#pragma once
// Unit discovery: a search request broadcast every 5 s on every adapter, replies
// listed in the device table, one 12 s timer per unit that removes a silent unit.
// Replies reach the UI thread in batches, and the table holds at most kMaxUnits
// units: a flood of replies from made-up sources can neither stall the receiver nor
// push the listed units out.
#include "core/protocol/device_table.h"
#include "platform/netif.h"

#include <netinet/in.h>

#include <QHash>
#include <QSet>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

class Discovery : public QObject {
    Q_OBJECT
public:
    static constexpr int kSearchPeriodMs = 5000;
    static constexpr int kUnitTimeoutMs = 12000;
    static constexpr int kReceiveTimeoutMs = 5000;
    // Units listed at most; a reply from a further source is ignored.
    static constexpr int kMaxUnits = 64;
    // Replies from unlisted sources waiting for the UI thread at most; replies from
    // listed units always get through.
    static constexpr int kMaxPendingNew = 256;
    // A reply that comes this long after a reset went out on the unit's connection
    // comes from the rebooted unit (a reply already on its way when the reset left is
    // not taken for that).
    static constexpr int kRebootSettleMs = 1000;
    // A unit in the middle of taking or burning its image that answers discovery while
    // its connection has said nothing for this long has lost that connection (a quick
    // power cycle leaves it half-open): it is retired, and the unit connected again.
    static constexpr int kQuietConnectionMs = 15000;
    // With the table full, a source that has never taken a connection gives up its row
    // to a new source once its connection failed or it has been listed this long.
    static constexpr int kUnconnectedGraceMs = 3000;
    // A source whose connection failed gets no new row in a full table for this long
    // (and, listed only once connected, is not tried again for as long).
    static constexpr int kRefusedBackoffMs = 30000;
    // Listed only once connected: sources being connected at once, at most.
    static constexpr int kMaxCandidates = 32;
    // A candidate whose connection attempt has not ended after this long gives up its
    // place (longer than any attempt a connection makes).
    static constexpr int kCandidateWaitMs = 25000;

    explicit Discovery(DeviceTable *table, QObject *parent = nullptr);
    ~Discovery() override;

    // Called on the UI thread for every accepted reply (the unit's connection starts here).
    using ConnectionHook = std::function<void(DeviceId)>;
    void setConnectionHook(ConnectionHook hook) { m_hook = std::move(hook); }
    // With a hook that connects the unit: a new source is listed only once its
    // connection opens. Until then it waits among at most kMaxCandidates sources being
    // connected, unseen; one whose connection fails is not tried again for a while.
    // Sources that never take a connection (a flood of made-up replies) are never
    // shown and never crowd out the units that do.
    void setListOnlyConnected(bool on) { m_listOnlyConnected = on; }
    // Sources being connected, not listed yet.
    int candidateCount() const { return int(m_candidates.size()); }

    // InitSearchSocket, then the receiving and the sending thread.
    void start();
    // Orderly stop: both threads woken and joined, the socket closed, unit timers stopped.
    void stop();
    bool running() const { return m_recvThread.joinable(); }
    // False when the discovery port could not be bound (another program holds it):
    // no unit can be heard then.
    bool bound() const { return m_bound; }

    // Opens and binds the UDP socket; false (and the trace line "bind error!") when the
    // bind fails, in which case the threads still run.
    bool InitSearchSocket();
    // One entry per adapter that has an IPv4 address: a.b.c.255, port 55550.
    static std::vector<sockaddr_in> BuildBroadcastList();
    // The same from an adapter list read earlier.
    static std::vector<sockaddr_in> BuildBroadcastList(const std::vector<AdapterInfo> &adapters);

    // The TcpPort of the most recent accepted reply (host order).
    quint16 unitTcpPort() const { return m_unitTcpPort.load(); }
    // Search passes sent so far.
    quint32 passCount() const { return m_pass.load(); }
    std::atomic<bool> &stopFlag() { return m_stop; }

    // Units with a running unit-gone timer (one per listed unit).
    int unitTimerCount() const { return int(m_unitTimers.size()); }

    // The unit-gone step, run when a unit's timer fires.
    void unitGone(DeviceId id);

Q_SIGNALS:
    void unitListed(qv::DeviceId id);
    void unitRemoved(qv::DeviceId id);

private:
    void SearchSendThread();
    void SearchRecvThread();
    void acceptReply(DeviceId id, const juvc::DeviceInfo &info);
    // Lists (or updates) the source's row; `connect` runs the connection hook; without
    // `tellNow` the unit's being heard is told from the event loop.
    void listReply(DeviceId id, const juvc::DeviceInfo &info, bool connect = false, bool tellNow = true);
    // Queues a reply for the UI thread (receive thread); one wake-up per batch.
    void queueReply(DeviceId id, const juvc::DeviceInfo &info);
    // Takes the queued replies on the UI thread.
    void acceptQueuedReplies();
    void retireRebootedConnection(DeviceId id);
    void retireConnection(DeviceId id, const char *why);
    // Frees a row held by a source that never took a connection; false when none may go.
    bool evictUnconnectedRow();
    // A new source when listing only connected ones: connected now, listed later.
    bool tryCandidate(DeviceId id, const juvc::DeviceInfo &info, qint64 now);
    // Its connection opened: the candidate gets its row.
    bool admit(DeviceId id);
    void forgetRow(DeviceId id);
    void restartUnitTimer(DeviceId id);
    bool sleepInterruptible(int ms);

    DeviceTable *m_table;
    ConnectionHook m_hook;
    int m_socket = -1;
    int m_wakeFd = -1;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    std::atomic<quint16> m_unitTcpPort{0};
    std::atomic<quint32> m_pass{0};
    std::thread m_sendThread;
    std::thread m_recvThread;
    std::mutex m_sleepMutex;
    std::condition_variable m_sleepCv;
    QHash<DeviceId, QTimer *> m_unitTimers;

    struct Reply {
        DeviceId id;
        juvc::DeviceInfo info;
    };
    std::mutex m_queueMutex;
    std::vector<Reply> m_queue;               // in arrival order, one entry per source
    QHash<DeviceId, size_t> m_queuedAt;       // source -> index in m_queue
    QSet<DeviceId> m_listed;                  // sources with a row (UI thread writes)
    int m_queuedNew = 0;                      // queued sources without a row
    quint64 m_ignored = 0;                    // replies dropped since the last trace line
    // UI thread: sources that took a connection, when each source was first listed,
    // and when a source's connection last failed.
    QSet<DeviceId> m_connectedEver;
    QHash<DeviceId, qint64> m_listedAt;
    QHash<DeviceId, qint64> m_failedAt;
    struct Candidate {
        juvc::DeviceInfo info;
        qint64 sinceMs = 0;
    };
    bool m_listOnlyConnected = false;
    QHash<DeviceId, Candidate> m_candidates;  // UI thread
};

} // namespace qv
