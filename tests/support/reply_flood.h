#pragma once
// Well-formed discovery replies from thousands of made-up sources (127.1.x.y; every
// 127.x.y.z is a local address, so one socket can send from each of them, and none of
// them takes a TCP connection), sent at the tool's port from a thread of its own until
// the flood is destroyed.
#include <QtGlobal>

#include <atomic>
#include <thread>

namespace qv::test {

class ReplyFlood {
public:
    // `sources` made-up sources in turn, `perSecond` replies a second in all; with
    // `randomMacs` every reply names a MAC address of its own.
    explicit ReplyFlood(int perSecond, int sources = 4000, bool randomMacs = false);
    ~ReplyFlood();
    ReplyFlood(const ReplyFlood &) = delete;
    ReplyFlood &operator=(const ReplyFlood &) = delete;
    quint64 sent() const { return m_sent.load(); }
    int sources() const { return m_sources; }

private:
    void run(int perSecond, bool randomMacs);
    const int m_sources;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<quint64> m_sent{0};
};

} // namespace qv::test
