#include "core/protocol/unit_link.h"

#include "core/package/firmware_package.h"
#include "platform/resources.h"
#include "platform/trace.h"
#include "platform/uicall.h"
#include "core/protocol/juvc_wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace qv {

namespace net {

ssize_t sendAll(int fd, const void *buf, size_t n)
{
    const auto *p = static_cast<const uint8_t *>(buf);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += size_t(r);
    }
    return ssize_t(done);
}

ssize_t recvFull(int fd, void *buf, size_t n)
{
    auto *p = static_cast<uint8_t *>(buf);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::recv(fd, p + done, n - done, 0);
        if (r == 0)
            return 0;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += size_t(r);
    }
    return ssize_t(done);
}

} // namespace net

ImageSource packageImageSource()
{
    const PackageValues v = FirmwarePackage::instance().values();
    return ImageSource{v.UseBuiltInImages, v.RxImagePath, v.TxImagePath, v.RxImage, v.TxImage};
}

UnitLinks::UnitLinks(DeviceTable *table, std::function<quint16()> portOf, std::function<ImageSource()> imageSource,
                     QObject *parent)
    : QObject(parent), m_table(table), m_portOf(std::move(portOf)), m_imageSource(std::move(imageSource))
{
}

UnitLinks::~UnitLinks()
{
    stop();
}

void UnitLinks::connectUnit(DeviceId id)
{
    // Most replies come from units already connected: nothing to do, no thread. A
    // connection being made counts too, so two quick replies never make two.
    if (m_stop || m_table->tcpInfo().find(id) >= 0 || m_connecting.contains(id))
        return;
    reapWorkers();
    m_connecting.insert(id);
    auto w = std::make_unique<Worker>();
    w->id = id;
    Worker *raw = w.get();
    {
        std::lock_guard<std::mutex> lock(m_workersMutex);
        m_workers.push_back(std::move(w));
    }
    raw->thread = std::thread([this, raw] {
        RevUpdateFirmwareThread(raw);
        raw->done = true;
    });
}

void UnitLinks::stop()
{
    m_stop = true;
    {
        std::lock_guard<std::mutex> lock(m_workersMutex);
        for (auto &w : m_workers) {
            const int fd = w->socket.load();
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        }
    }
    std::list<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> lock(m_workersMutex);
        workers.swap(m_workers);
    }
    for (auto &w : workers)
        if (w->thread.joinable())
            w->thread.join();
    m_connecting.clear();
}

int UnitLinks::threadCount()
{
    reapWorkers();
    std::lock_guard<std::mutex> lock(m_workersMutex);
    return int(m_workers.size());
}

void UnitLinks::reapWorkers()
{
    std::list<std::unique_ptr<Worker>> finished;
    {
        std::lock_guard<std::mutex> lock(m_workersMutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &w : finished)
        w->thread.join();
}

int UnitLinks::connectTo(DeviceId id, quint16 port, Worker *w)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    w->socket = fd;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = id;
    to.sin_port = htons(port);
    // Non-blocking connect, waited for in slices so that a stop is never held up by
    // an unreachable unit.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (rc != 0 && errno == EINPROGRESS) {
        int waited = 0;
        rc = -1;
        while (!m_stop && waited < kConnectTimeoutMs) {
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, 100);
            waited += 100;
            if (r > 0) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                rc = err == 0 ? 0 : -1;
                break;
            }
            if (r < 0 && errno != EINTR)
                break;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    if (rc != 0 || m_stop) {
        w->socket = -1;
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::shared_ptr<std::mutex> UnitLinks::sendLockOf(int sock)
{
    std::shared_ptr<std::mutex> lock;
    runOnUi(this, m_stop, [&] {
        for (const TcpInfo &t : m_table->tcpInfo().entries())
            if (t.hSocket == sock)
                lock = t.sendLock;
    });
    return lock ? lock : std::make_shared<std::mutex>();
}

void UnitLinks::RevUpdateFirmwareThread(Worker *w)
{
    const DeviceId id = w->id;
    const quint16 port = m_portOf ? m_portOf() : 0;
    const int sock = connectTo(id, port, w);
    std::shared_ptr<ConnectionState> rec;
    bool listed = false;
    runOnUi(this, m_stop, [&] {
        m_connecting.remove(id);
        if (sock < 0)
            return;
        m_table->tcpInfo().AddTcpInfo(id, sock);
        rec = m_table->connections().registerConnection(id);
        // The row is looked up, not added: a unit that went while this connection
        // was being made must not come back as a row no timer will ever remove.
        const int row = m_table->rows().findRow(id);
        if (row >= 0)
            m_table->rows().SetDeviceCell(row, DeviceListModel::ColStatus, kStatusConnect);
        listed = true;
    });
    if (sock < 0)
        return;
    if (!listed) {  // stopping
        w->socket = -1;
        ::close(sock);
        return;
    }
    Q_EMIT unitConnected(id);

    auto endConnection = [&] {
        runOnUi(this, m_stop, [&] {
            m_table->tcpInfo().removeSocket(sock);
            if (rec)
                m_table->connections().remove(rec);
            // The activity of this unit ends with its connection (unitDisconnected).
            for (DeviceId &busy : m_rowBusyUnit)
                if (busy == id)
                    busy = 0;
        });
        w->socket = -1;
        ::close(sock);
        Q_EMIT unitDisconnected(id);
    };

    std::vector<uint8_t> buf(kReceiveBufferSize);
    int role = -1;  // no DeviceInfo seen yet on this connection
    for (;;) {
        const ssize_t n = net::recvFull(sock, buf.data(), juvc::kHdrSize);
        if (n <= 0) {
            traceRaw("nBytesnBytesnBytesnBytes=====%d\n", int(n));
            endConnection();
            return;
        }
        if (!juvc::headerValid(buf.data(), size_t(n)))
            continue;
        const juvc::JUVCHdr h = juvc::decodeHdr(buf.data());
        const int32_t nPayload = juvc::payloadLength(h);
        if (nPayload <= 0) {
            handleHeaderOnly(id, sock, h.XactType, h.Status, nPayload);
            continue;
        }
        if (size_t(nPayload) > kReceiveBufferSize) {
            // Longer than any message of the protocol: read past it in pieces and skip it.
            trace("unit %s: message of type %u with a %d-byte payload skipped\n", qPrintable(deviceIdText(id)),
                  unsigned(h.XactType), int(nPayload));
            size_t left = size_t(nPayload);
            ssize_t r = 1;
            while (left > 0 && r > 0) {
                r = net::recvFull(sock, buf.data(), std::min(left, buf.size()));
                left -= r > 0 ? size_t(r) : 0;
            }
            if (r <= 0) {
                traceRaw("2nBytesnBytesnBytesnBytes=%d\n", int(r));
                endConnection();
                return;
            }
            continue;
        }
        const ssize_t got = net::recvFull(sock, buf.data(), size_t(nPayload));
        if (got <= 0) {
            traceRaw("2nBytesnBytesnBytesnBytes=%d\n", int(got));
            endConnection();
            return;
        }
        bool finish = false;
        handlePayload(id, sock, h.XactType, buf.data(), size_t(got), &role, &finish);
        if (finish) {
            finishStep(rec, sock);
            traceRaw("-----disconnet=====%d\n", sock);
            endConnection();
            return;
        }
    }
}

void UnitLinks::handlePayload(DeviceId id, int sock, uint32_t type, const uint8_t *payload, size_t length, int *role,
                              bool *finish)
{
    if (length == juvc::kDeviceInfoSize) {
        *role = juvc::getLe16(payload + 60);
        traceRaw("nRole = pDeviceInfo->Rol = %d\n", *role);
    }
    switch (type) {
    case juvc::JUVC_TYPE_BURN_PROGRESS:
    case juvc::JUVC_TYPE_PROGRESS: {
        if (length < 4)
            return;
        const uint32_t p = juvc::getLe32(payload);
        const QString text = progressText(int(p));
        runOnUi(this, m_stop, [&] {
            const int row = m_table->rows().UpdateDeviceCell(id, DeviceListModel::ColStatus, text);
            if ((row == 0 || row == 1) && m_rowBusyUnit[row] != id) {
                m_rowBusyUnit[row] = id;
                Q_EMIT rowActivity(row, true);
            }
            m_table->retryInfo().clearPending(id);
            if (p == 100) {
                const int again = m_table->rows().UpdateDeviceCell(id, DeviceListModel::ColStatus, text);
                if ((again == 0 || again == 1) && m_rowBusyUnit[again] == id) {
                    m_rowBusyUnit[again] = 0;
                    Q_EMIT rowActivity(again, false);
                }
                Q_EMIT navigationButtonsEnabled();
            }
        });
        if (type == juvc::JUVC_TYPE_BURN_PROGRESS && p >= 100)
            *finish = true;
        return;
    }
    case juvc::JUVC_TYPE_FW_UPDATE:
        // "Upload........." is written when the image actually goes out (sendImage).
        traceRaw("hSock=%d RevUpdateFirmwareThread   nRole=%d SendUpdateFirmware---", sock, *role);
        if (*role < 0) {
            // Without a DeviceInfo on this connection the unit's role is unknown, and
            // sending the other unit's image could leave it unusable.
            trace("unit %s: upgrade answer without a DeviceInfo, no image sent\n", qPrintable(deviceIdText(id)));
            return;
        }
        sendImageFor(id, sock, *role);
        return;
    default:
        return;
    }
}

void UnitLinks::handleHeaderOnly(DeviceId id, int sock, uint32_t type, uint32_t status, int32_t nPayload)
{
    traceRaw("hSock=%d  nPayload=%d   pJUVCHdr->XactType=%d", sock, int(nPayload), int(type));
    switch (type) {
    case juvc::JUVC_TYPE_FW_CHECK:
        runOnUi(this, m_stop, [&] {
            if (status == 0) {
                m_table->rows().UpdateDeviceCell(id, DeviceListModel::ColStatus, kStatusFileCorrect);
                m_table->retryInfo().markAccepted(id);
            } else {
                m_table->rows().UpdateDeviceCell(id, DeviceListModel::ColStatus, kStatusFileIncorrect);
                m_table->retryInfo().markFailed(id, true);
            }
        });
        return;
    case juvc::JUVC_TYPE_MAC_BURN_READY:
        traceRaw("--------JUVC_TYPE_MAC_BURN_READY---------\n");
        return;
    default:
        return;
    }
}

void UnitLinks::sendImageFor(DeviceId id, int sock, int role)
{
    const ImageSource src = m_imageSource ? m_imageSource() : ImageSource{};
    if (src.useBuiltInImages) {
        if (role == 0)
            SendUpdateFirmwareResRX(sock, id);
        else
            SendUpdateFirmwareResTX(sock, id);
    } else {
        if (role == 0)
            SendUpdateFirmware(sock, role, src, id);
        else
            SendUpdateFirmware2(sock, role, src, id);
    }
}

int UnitLinks::sendFileImage(const char *sender, int sock, int role, const ImageSource &src, DeviceId id)
{
    traceRaw("%s hSock = %d   SendUpdateFirmware...Role=%d........\n", sender, sock, role);
    // The bytes the package check read and passed, shared with every other unit: the
    // file is not read again, so a file changed since the check changes nothing.
    const ImageBytes image = role == 0 ? src.rxImage : role == 1 ? src.txImage : ImageBytes();
    if (image.isNull() && role >= 0 && role <= 1)
        trace("unit %s: no checked image for role %d\n", qPrintable(deviceIdText(id)), role);
    traceRaw("SendUpdateFirmware..nFileSize=%d.........\n", int(image.size()));
    return sendImage(sock, image.data(), image.size(), false, id);
}

int UnitLinks::SendUpdateFirmware(int sock, int role, const ImageSource &src, DeviceId id)
{
    return sendFileImage("SendUpdateFirmware", sock, role, src, id);
}

int UnitLinks::SendUpdateFirmware2(int sock, int role, const ImageSource &src, DeviceId id)
{
    return sendFileImage("SendUpdateFirmware2", sock, role, src, id);
}

int UnitLinks::sendResourceImage(const char *sender, int resourceId, int sock, DeviceId id)
{
    // The program's own images, in place: no copy per unit.
    static const ImageBytes rx = ImageBytes::resource("BIN_FILE", 196);
    static const ImageBytes tx = ImageBytes::resource("BIN_FILE", 197);
    const ImageBytes &data = resourceId == 196 ? rx : tx;
    if (data.size() == 0)
        return -1;
    traceRaw("%s..nFileSize=%d.........\n", sender, int(data.size()));
    return sendImage(sock, data.data(), data.size(), true, id);
}

int UnitLinks::SendUpdateFirmwareResRX(int sock, DeviceId id)
{
    return sendResourceImage("SendUpdateFirmwareResRX", 196, sock, id);
}

int UnitLinks::SendUpdateFirmwareResTX(int sock, DeviceId id)
{
    return sendResourceImage("SendUpdateFirmwareResTX", 197, sock, id);
}

int UnitLinks::sendImage(int sock, const uint8_t *data, size_t size, bool traceSendErrors, DeviceId id)
{
    const std::shared_ptr<std::mutex> sendLock = sendLockOf(sock);
    std::lock_guard<std::mutex> guard(*sendLock);

    runOnUi(this, m_stop, [&] { m_table->rows().UpdateDeviceCell(id, DeviceListModel::ColStatus, kStatusUpload); });
    // A unit that stops reading must not hold a chunk's send for ever either.
    const int limitMs = m_ackTimeoutMs.load();
    timeval sendLimit{limitMs / 1000, (limitMs % 1000) * 1000};
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    const juvc::HdrBytes start = juvc::buildFirmwareStart(uint32_t(size));
    int last = int(net::sendAll(sock, start.data(), start.size()));
    Q_EMIT transferProgress(id, 0, qint64(size));
    // One chunk buffer for the whole image; progress goes out once per percent.
    std::vector<uint8_t> chunk(juvc::kChunkSize);
    int reportedPercent = 0;
    size_t offset = 0;
    uint8_t ack[juvc::kHdrSize];
    while (offset < size && !m_stop) {
        const size_t n = std::min(size - offset, juvc::kChunkData);
        const size_t len = juvc::writeFirmwareChunk(chunk.data(), uint32_t(size), uint32_t(offset), data + offset, n);
        last = int(net::sendAll(sock, chunk.data(), len));
        if (last < 0 && traceSendErrors)
            traceRaw("Handle error....\n");
        offset += n;
        // A unit that no longer acknowledges has gone or hung: streaming the rest of
        // the image into it helps nobody. The send has failed: the connection ends (the
        // unit's next discovery reply makes a new one), the row waits at "Connect"
        // again, and the retry step asks the unit again, a bounded number of times.
        const ssize_t r = receiveAck(sock, ack, sizeof ack);
        if (r <= 0) {
            trace("unit %s: no acknowledgement at offset %u, transfer ended\n", qPrintable(deviceIdText(id)),
                  unsigned(offset));
            if (!m_stop) {
                runOnUi(this, m_stop, [&] {
                    m_table->retryInfo().markFailed(id, false);
                    m_table->rows().UpdateDeviceCell(id, DeviceListModel::ColStatus, kStatusConnect);
                });
                ::shutdown(sock, SHUT_RDWR);
            }
            return -1;
        }
        const int percent = int(uint64_t(offset) * 100 / size);
        if (percent != reportedPercent || offset == size) {
            reportedPercent = percent;
            Q_EMIT transferProgress(id, qint64(offset), qint64(size));
        }
    }
    return last;
}

// Reads one acknowledgement within the time limit; 0 when the peer closed, -1 on an
// error, a stop or the time limit.
ssize_t UnitLinks::receiveAck(int sock, void *buf, size_t n)
{
    auto *p = static_cast<uint8_t *>(buf);
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_ackTimeoutMs.load());
    while (done < n) {
        if (m_stop)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return -1;
        pollfd pf{sock, POLLIN, 0};
        const int ready = ::poll(&pf, 1, int(std::min<qint64>(left.count(), 100)));
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0)
            continue;
        const ssize_t r = ::recv(sock, p + done, n - done, 0);
        if (r == 0)
            return 0;
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -1;
        }
        done += size_t(r);
    }
    return ssize_t(done);
}

// The unit has burnt its image and will reboot: the connection waits for the
// unit-gone step, for discovery to hear the rebooted unit (which retires it), or for
// the connection itself to fail, whichever comes first.
void UnitLinks::finishStep(const std::shared_ptr<ConnectionState> &rec, int sock)
{
    if (!rec)
        return;
    rec->state = ConnectionStateTable::kWaitingForUnitToGo;
    uint8_t sink[256];
    while (!m_stop && rec->state.load() != ConnectionStateTable::kUnitGone) {
        pollfd pf{sock, POLLIN | POLLRDHUP, 0};
        const int ready = ::poll(&pf, 1, kFinishPollMs);
        if (ready <= 0)
            continue;
        if (pf.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL))
            return;
        const ssize_t r = ::recv(sock, sink, sizeof sink, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR))
            return;
    }
}

} // namespace qv
