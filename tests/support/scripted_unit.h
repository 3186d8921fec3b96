#pragma once
// A unit whose every message the test writes itself: it listens on its own loopback
// address, accepts the tool's connection, acknowledges image chunks and records
// everything the tool sends.
#include "core/protocol/juvc_wire.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <mutex>
#include <thread>

namespace qv::test {

struct WireMessage {
    juvc::JUVCHdr hdr;
    QByteArray data;  // chunk data of a FW_DATA message
};

class ScriptedUnit {
public:
    ScriptedUnit(const char *address, quint16 port);
    ~ScriptedUnit();
    bool listening() const { return m_listen >= 0; }
    quint32 id() const { return m_id; }  // the tool's device ID of this unit
    bool waitConnected(int ms = 5000);
    // Sends a message: header (TotalSize = 32 + payload) plus payload.
    void send(uint32_t type, uint32_t status = 0, const QByteArray &payload = {});
    void sendRaw(const QByteArray &bytes);
    // The 64-byte DeviceInfo with that role.
    static QByteArray deviceInfo(quint16 rol);
    void answerUpdate(quint16 rol) { send(juvc::JUVC_TYPE_FW_UPDATE, 0, deviceInfo(rol)); }
    void sendProgress(uint32_t type, uint32_t percent);

    QList<WireMessage> received() const;
    QList<WireMessage> received(uint32_t type) const;
    // The image assembled from the chunks received so far.
    QByteArray image() const;
    // Stop acknowledging after this many chunks and close the connection.
    void dropAfterChunks(int n) { m_dropAfter = n; }
    // True once the tool's side has closed (or shut down) the connection.
    bool peerClosed() const { return m_peerClosed; }
    void close();

private:
    void run();

    quint32 m_id = 0;
    int m_listen = -1;
    std::atomic<int> m_conn{-1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_peerClosed{false};
    std::atomic<int> m_dropAfter{-1};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<WireMessage> m_received;
    std::mutex m_sendMutex;
};

} // namespace qv::test
