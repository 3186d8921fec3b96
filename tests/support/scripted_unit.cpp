/*
 * Plays a unit on a TCP port with a thread that serves one connection at a time, reading header by
 * header, recording messages and acknowledging firmware chunks. The test's thread writes its own
 * messages to the same socket, so m_sendMutex keeps the two writers from mixing their bytes, while
 * m_mutex guards the recorded list. m_conn links both threads: it holds the current socket, or -1
 * when there is none. The query methods work on copies of the list, so they can be called while
 * the connection is in use.
 */
#include "scripted_unit.h"

#include <QDeadlineTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace qv::test {

namespace {

// Loops because recv may deliver fewer bytes than asked. False means end of stream or an error,
// possibly after part of the buffer was filled.
bool recvAll(int fd, void *buf, size_t n)
{
    auto *p = static_cast<uint8_t *>(buf);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::recv(fd, p + done, n - done, 0);
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

void sendAll(int fd, const void *buf, size_t n)
{
    auto *p = static_cast<const uint8_t *>(buf);
    size_t done = 0;
    while (done < n) {
        // With MSG_NOSIGNAL a write to a closed connection returns an error instead of raising
        // SIGPIPE, which would end the test program.
        const ssize_t r = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (r <= 0)
            return;
        done += size_t(r);
    }
}

} // namespace

ScriptedUnit::ScriptedUnit(const char *address, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    m_id = a.sin_addr.s_addr;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        // m_listen stays -1 and no thread starts, which listening() reports.
        return;
    }
    m_listen = fd;
    m_thread = std::thread([this] { run(); });
}

ScriptedUnit::~ScriptedUnit()
{
    // The order matters: the flag ends the loop, close() wakes a thread blocked in recv, and the
    // listening socket is closed only after the join because run() polls it.
    m_stop = true;
    close();
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

// Only shuts the connection down; run() owns the descriptor and closes it once its recv returns.
// The unit then goes on accepting connections unless it is being destroyed.
void ScriptedUnit::close()
{
    const int c = m_conn.load();
    if (c >= 0)
        ::shutdown(c, SHUT_RDWR);
}

bool ScriptedUnit::waitConnected(int ms)
{
    QDeadlineTimer d(ms);
    while (!d.hasExpired()) {
        if (m_conn.load() >= 0)
            return true;
        QThread::msleep(5);
    }
    return false;
}

void ScriptedUnit::run()
{
    while (!m_stop) {
        // The 50 ms limit lets the loop notice m_stop when nobody connects.
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        // Reset before m_conn is published, so a test that sees the new connection does not read
        // the flag left by the previous one.
        m_peerClosed = false;
        m_conn = c;
        int chunks = 0;
        for (;;) {
            uint8_t hb[juvc::kHdrSize];
            if (!recvAll(c, hb, sizeof hb))
                break;
            WireMessage m;
            m.hdr = juvc::decodeHdr(hb);
            // XactSize counts a header's length as well as the data: with 32-byte headers, 1056
            // means 1024 bytes of data. For other messages no body is read, so the next bytes are
            // taken as a header.
            if (m.hdr.XactType == juvc::JUVC_TYPE_FW_DATA && m.hdr.XactSize > juvc::kHdrSize) {
                m.data.resize(int(m.hdr.XactSize - juvc::kHdrSize));
                if (!recvAll(c, m.data.data(), size_t(m.data.size())))
                    break;
                ++chunks;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received << m;
                }
                // The chunk is already recorded but not yet acknowledged: dropAfterChunks(3)
                // records three chunks and acknowledges two. The count starts again with each
                // connection.
                if (m_dropAfter >= 0 && chunks >= m_dropAfter)
                    break;
                // The acknowledgement a unit sends: a bare header of the data's type.
                juvc::JUVCHdr ack;
                ack.Magic = juvc::kMagic;
                ack.XactType = juvc::JUVC_TYPE_FW_DATA;
                ack.HdrSize = juvc::kHdrSize;
                ack.TotalSize = juvc::kHdrSize;
                ack.Offset = m.hdr.Offset;
                const juvc::HdrBytes ab = juvc::encodeHdr(ack);
                std::lock_guard<std::mutex> lock(m_sendMutex);
                sendAll(c, ab.data(), ab.size());
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received << m;
        }
        m_peerClosed = true;
        m_conn = -1;
        ::close(c);
    }
}

void ScriptedUnit::sendRaw(const QByteArray &bytes)
{
    // Without a connection the bytes are silently dropped, so a test should call waitConnected()
    // first.
    const int c = m_conn.load();
    if (c < 0)
        return;
    std::lock_guard<std::mutex> lock(m_sendMutex);
    sendAll(c, bytes.constData(), size_t(bytes.size()));
}

void ScriptedUnit::send(uint32_t type, uint32_t status, const QByteArray &payload)
{
    juvc::JUVCHdr h;
    h.Magic = juvc::kMagic;
    h.XactType = type;
    h.HdrSize = 32;
    h.TotalSize = uint32_t(32 + payload.size());
    h.Status = status;
    const juvc::HdrBytes hb = juvc::encodeHdr(h);
    // Header and payload go out as one buffer under one lock, so no acknowledgement can land
    // between them.
    sendRaw(QByteArray(reinterpret_cast<const char *>(hb.data()), int(hb.size())) + payload);
}

QByteArray ScriptedUnit::deviceInfo(quint16 rol)
{
    juvc::DeviceInfo d;
    d.TcpPort = 0;
    d.Rol = rol;
    std::memcpy(d.Version, "2.1.0.250301", 12);
    std::memcpy(d.Name, rol ? "KZT407-TX" : "KZT407-RX", 9);
    const juvc::DeviceInfoBytes b = juvc::encodeDeviceInfo(d);
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

void ScriptedUnit::sendProgress(uint32_t type, uint32_t percent)
{
    QByteArray p(4, '\0');
    // The payload is four bytes, little-endian: 50 percent is sent as 32 00 00 00 in hex.
    juvc::putLe32(reinterpret_cast<uint8_t *>(p.data()), percent);
    send(type, 0, p);
}

QList<WireMessage> ScriptedUnit::received() const
{
    // A list of its own, copied under the lock: a shared copy would be detached later,
    // outside the lock, while the unit's thread appends to the original.
    std::lock_guard<std::mutex> lock(m_mutex);
    return QList<WireMessage>(m_received.cbegin(), m_received.cend());
}

QList<WireMessage> ScriptedUnit::received(uint32_t type) const
{
    QList<WireMessage> out;
    for (const WireMessage &m : received())
        if (m.hdr.XactType == type)
            out << m;
    return out;
}

QByteArray ScriptedUnit::image() const
{
    QByteArray img;
    for (const WireMessage &m : received(juvc::JUVC_TYPE_FW_DATA)) {
        if (m.data.isEmpty())
            continue;
        // Chunks are placed by offset, so order does not matter and a repeated one overwrites
        // itself. The size follows the furthest end: 1024 bytes at offset 2048 make it 3072.
        if (img.size() < qsizetype(m.hdr.Offset) + m.data.size())
            img.resize(qsizetype(m.hdr.Offset) + m.data.size());
        img.replace(qsizetype(m.hdr.Offset), m.data.size(), m.data);
    }
    return img;
}

} // namespace qv::test
