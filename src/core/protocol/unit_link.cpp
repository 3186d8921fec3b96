#include "core/protocol/unit_link.h"

#include "core/package/firmware_package.h"
#include "core/package/uimage.h"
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
#include <sys/uio.h>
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

ssize_t sendPair(int fd, const void *head, size_t headSize, const void *body, size_t bodySize)
{
    iovec iov[2] = {{const_cast<void *>(head), headSize}, {const_cast<void *>(body), bodySize}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = bodySize ? 2 : 1;
    const size_t total = headSize + bodySize;
    size_t done = 0;
    while (done < total) {
        const ssize_t r = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += size_t(r);
        // A partial write: step past what went out.
        size_t sent = size_t(r);
        while (msg.msg_iovlen > 0 && sent >= msg.msg_iov[0].iov_len) {
            sent -= msg.msg_iov[0].iov_len;
            ++msg.msg_iov;
            --msg.msg_iovlen;
        }
        if (msg.msg_iovlen > 0) {
            msg.msg_iov[0].iov_base = static_cast<uint8_t *>(msg.msg_iov[0].iov_base) + sent;
            msg.msg_iov[0].iov_len -= sent;
        }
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
    w->port = m_portOf ? m_portOf() : 0;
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

namespace {

// The name in an image's U-Boot header ("KZT407:RX:2.1.0.250411"); empty when the
// bytes are too short to hold one.
QString imageName(const uint8_t *data, size_t size)
{
    constexpr size_t kNameAt = 32, kNameSize = 32;
    if (!data || size < kNameAt + kNameSize)
        return {};
    const char *name = reinterpret_cast<const char *>(data + kNameAt);
    return QString::fromLatin1(name, qsizetype(strnlen(name, kNameSize)));
}

} // namespace

void UnitLinks::RevUpdateFirmwareThread(Worker *w)
{
    const DeviceId id = w->id;
    const int sock = connectTo(id, w->port, w);
    std::shared_ptr<ConnectionState> rec;
    const std::shared_ptr<LinkShared> link = makeLinkShared();
    bool listed = false;
    runOnUi(this, m_stop, [&] {
        m_connecting.remove(id);
        if (sock < 0) {
            m_table->noteConnectFailed(id);
            return;
        }
        // The row is looked up, not added: a unit that went (or gave up its row) while
        // this connection was being made gets no connection no timer will ever end.
        // A source that discovery lists only once connected gets its row now.
        int row = m_table->rows().findRow(id);
        if (row < 0 && m_table->admit(id))
            row = m_table->rows().findRow(id);
        if (row < 0)
            return;
        m_table->tcpInfo().AddTcpInfo(id, sock, link);
        rec = m_table->connections().registerConnection(id);
        m_table->rows().setUnitStatus(id, UnitStatus::Connected);
        listed = true;
        m_table->noteConnectionOpened(id);
    });
    if (sock < 0)
        return;
    if (!listed) {  // stopping, or the unit has no row any more
        w->socket = -1;
        ::close(sock);
        return;
    }
    Q_EMIT unitConnected(id);

    Conn c;
    c.id = id;
    c.sock = sock;
    c.link = link;
    auto endConnection = [&] {
        runOnUi(this, m_stop, [&] {
            m_table->tcpInfo().removeSocket(sock);
            if (rec)
                m_table->connections().remove(rec);
            m_table->members().connectionLost(id, link->serial);
            // The activity of this unit ends with its connection (unitDisconnected).
            for (DeviceId &busy : m_rowBusyUnit)
                if (busy == id)
                    busy = 0;
        });
        w->socket = -1;
        ::close(sock);
        Q_EMIT unitDisconnected(id);
    };

    std::vector<uint8_t> buf;
    for (;;) {
        Message m;
        const ssize_t n = readMessage(c, buf, &m);
        if (n <= 0) {
            if (n == kBadMagic)
                trace("unit %s: a message without the protocol's magic, the connection ends\n",
                      qPrintable(deviceIdText(id)));
            else if (m.headerRead)
                traceRaw("2nBytesnBytesnBytesnBytes=%d\n", int(n));
            else
                traceRaw("nBytesnBytesnBytesnBytes=====%d\n", int(n));
            endConnection();
            return;
        }
        if (m.payloadSkipped)
            continue;
        bool finish = false;
        if (m.payloadLength <= 0)
            handleHeaderOnly(c, m.h.XactType, m.h.Status, m.payloadLength);
        else
            handlePayload(c, m.h.XactType, buf.data(), size_t(m.payloadLength), &finish);
        if (finish) {
            finishStep(rec, sock);
            traceRaw("-----disconnet=====%d\n", sock);
            endConnection();
            return;
        }
    }
}

// Reads one whole message: its header, then as many payload bytes as the header says
// (into buf; a payload longer than buf is read past and skipped). The bytes read, 0
// when the peer closed, -1 on an error or a stop, kBadMagic for a header without the
// protocol's magic (nothing after it can be trusted to start a message).
ssize_t UnitLinks::readMessage(Conn &c, std::vector<uint8_t> &buf, Message *m, const Deadline *deadline)
{
    uint8_t hdr[juvc::kHdrSize];
    auto receive = [&](void *to, size_t n) {
        return deadline ? receiveWithin(c.sock, to, n, *deadline) : net::recvFull(c.sock, to, n);
    };
    ssize_t r = receive(hdr, sizeof hdr);
    if (r <= 0)
        return r;
    c.link->lastHeardMs = steadyNowMs();
    if (!juvc::headerValid(hdr, sizeof hdr))
        return kBadMagic;
    m->headerRead = true;
    m->h = juvc::decodeHdr(hdr);
    m->payloadLength = juvc::payloadLength(m->h);
    if (m->payloadLength <= 0)
        return r;
    if (size_t(m->payloadLength) > kMaxPayload) {
        // Longer than any message of the protocol: read past it in pieces and skip it.
        trace("unit %s: message of type %u with a %d-byte payload skipped\n", qPrintable(deviceIdText(c.id)),
              unsigned(m->h.XactType), int(m->payloadLength));
        uint8_t piece[4096];
        size_t left = size_t(m->payloadLength);
        while (left > 0) {
            r = receive(piece, std::min(left, sizeof piece));
            if (r <= 0)
                return r;
            left -= size_t(r);
        }
        m->payloadSkipped = true;
        return 1;
    }
    if (buf.size() < size_t(m->payloadLength))
        buf.resize(size_t(m->payloadLength));
    r = receive(buf.data(), size_t(m->payloadLength));
    if (r > 0)
        c.link->lastHeardMs = steadyNowMs();
    return r;
}

void UnitLinks::handlePayload(Conn &c, uint32_t type, const uint8_t *payload, size_t length, bool *finish)
{
    const DeviceId id = c.id;
    const quint64 serial = c.link->serial;
    if (length == juvc::kDeviceInfoSize) {
        c.role = juvc::getLe16(payload + 60);
        traceRaw("nRole = pDeviceInfo->Rol = %d\n", c.role);
    }
    switch (type) {
    case juvc::JUVC_TYPE_BURN_PROGRESS:
    case juvc::JUVC_TYPE_PROGRESS: {
        if (length < 4)
            return;
        const uint32_t p = juvc::getLe32(payload);
        // Progress means something only for the image this connection's unit accepted;
        // a unit that reports 100 % before or without taking one has burnt nothing.
        if (!c.accepted) {
            trace("unit %s: progress %u of type %u before it accepted an image, ignored\n",
                  qPrintable(deviceIdText(id)), unsigned(p), unsigned(type));
            return;
        }
        const bool burnt = type == juvc::JUVC_TYPE_BURN_PROGRESS && p >= 100;
        runOnUi(this, m_stop, [&] {
            const int row = m_table->rows().setUnitStatus(id, UnitStatus::Progress, int(p));
            if ((row == 0 || row == 1) && m_rowBusyUnit[row] != id) {
                m_rowBusyUnit[row] = id;
                Q_EMIT rowActivity(row, true);
            }
            m_table->retryInfo().clearPending(id);
            m_table->members().progress(id, serial, int(std::min<uint32_t>(p, 100)), burnt);
            if (p == 100) {
                const int again = m_table->rows().setUnitStatus(id, UnitStatus::Progress, int(p));
                if ((again == 0 || again == 1) && m_rowBusyUnit[again] == id) {
                    m_rowBusyUnit[again] = 0;
                    Q_EMIT rowActivity(again, false);
                }
                Q_EMIT navigationButtonsEnabled();
            }
        });
        if (burnt)
            *finish = true;
        return;
    }
    case juvc::JUVC_TYPE_FW_UPDATE: {
        // "Upload........." is written when the image actually goes out (sendImage).
        traceRaw("hSock=%d RevUpdateFirmwareThread   nRole=%d SendUpdateFirmware---", c.sock, c.role);
        if (c.link->requestsOut.exchange(0) == 0) {
            trace("unit %s: an upgrade answer nobody asked for, no image sent\n", qPrintable(deviceIdText(id)));
            return;
        }
        if (c.role < 0) {
            // Without a DeviceInfo on this connection the unit's role is unknown, and
            // sending the other unit's image could leave it unusable.
            trace("unit %s: upgrade answer without a DeviceInfo, no image sent\n", qPrintable(deviceIdText(id)));
            return;
        }
        c.imageSent = c.accepted = false;
        QString version;
        const auto answered = [&] { m_table->members().answered(id, serial); };
        if (sendImageFor(c, &version, answered) >= 0 && !m_stop) {
            c.imageSent = true;
            runOnUi(this, m_stop, [&] { m_table->members().imageSent(id, serial, version); });
        }
        return;
    }
    default:
        return;
    }
}

void UnitLinks::handleHeaderOnly(Conn &c, uint32_t type, uint32_t status, int32_t nPayload)
{
    const DeviceId id = c.id;
    const quint64 serial = c.link->serial;
    traceRaw("hSock=%d  nPayload=%d   pJUVCHdr->XactType=%d", c.sock, int(nPayload), int(type));
    switch (type) {
    case juvc::JUVC_TYPE_FW_CHECK:
        // A verdict counts only for an image sent on this connection.
        if (!c.imageSent) {
            trace("unit %s: a verdict without an image, ignored\n", qPrintable(deviceIdText(id)));
            return;
        }
        c.imageSent = false;
        c.accepted = status == 0;
        runOnUi(this, m_stop, [&] {
            if (status == 0) {
                m_table->rows().setUnitStatus(id, UnitStatus::FileCorrect);
                m_table->retryInfo().markAccepted(id);
            } else {
                m_table->rows().setUnitStatus(id, UnitStatus::FileIncorrect);
            }
            m_table->members().verdict(id, serial, status == 0);
        });
        return;
    case juvc::JUVC_TYPE_MAC_BURN_READY:
        traceRaw("--------JUVC_TYPE_MAC_BURN_READY---------\n");
        return;
    default:
        return;
    }
}

int UnitLinks::sendImageFor(Conn &c, QString *version, const std::function<void()> &answered)
{
    const ImageSource src = m_imageSource ? m_imageSource() : ImageSource{};
    // The image a unit gets must be made for its role: another role's image could
    // leave it unusable.
    const ImageBytes builtIn = ImageBytes::resource("BIN_FILE", c.role == 0 ? 196 : 197);
    const ImageBytes none;
    const ImageBytes &image = src.useBuiltInImages ? builtIn
        : c.role == 0                               ? src.rxImage
        : c.role == 1                               ? src.txImage
                                                    : none;
    const QString name = imageName(image.data(), image.size());
    const int wanted = c.role == 0 ? 0 : 1;
    const ImageRole made = imageRoleOfName(name);
    // A unit of a role other than the kit's two has no image made for it at all.
    const bool knownRole = c.role == 0 || c.role == 1;
    if (!knownRole || (made != ImageRole::Unknown && made != (wanted == 0 ? ImageRole::Receiver : ImageRole::Transmitter))) {
        trace("unit %s (role %d): the image \"%s\" is not made for it, nothing sent\n", qPrintable(deviceIdText(c.id)),
              c.role, qPrintable(knownRole ? name : QStringLiteral("(none for this role)")));
        const quint64 serial = c.link->serial;
        runOnUi(this, m_stop, [&] {
            answered();
            if (UpgradeMember *m = m_table->members().find(c.id); m && m->linkSerial == serial)
                m->noImage = true;
        });
        return -1;
    }
    *version = name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
    // One wait for the UI thread per image: the answer is noted and the row shows the
    // upload (a program without its built-in image sends nothing and shows nothing).
    const bool sending = !(src.useBuiltInImages && image.size() == 0);
    runOnUi(this, m_stop, [&] {
        answered();
        if (sending)
            m_table->rows().setUnitStatus(c.id, UnitStatus::Uploading);
    });
    if (src.useBuiltInImages)
        return c.role == 0 ? SendUpdateFirmwareResRX(c) : SendUpdateFirmwareResTX(c);
    return c.role == 0 ? SendUpdateFirmware(c, src) : SendUpdateFirmware2(c, src);
}

int UnitLinks::sendFileImage(const char *sender, Conn &c, const ImageSource &src)
{
    const int role = c.role;
    traceRaw("%s hSock = %d   SendUpdateFirmware...Role=%d........\n", sender, c.sock, role);
    // The bytes the package check read and passed, shared with every other unit: the
    // file is not read again, so a file changed since the check changes nothing.
    const ImageBytes image = role == 0 ? src.rxImage : role == 1 ? src.txImage : ImageBytes();
    if (image.isNull() && role >= 0 && role <= 1)
        trace("unit %s: no checked image for role %d\n", qPrintable(deviceIdText(c.id)), role);
    traceRaw("SendUpdateFirmware..nFileSize=%d.........\n", int(image.size()));
    return sendImage(c, image.data(), image.size(), false);
}

int UnitLinks::SendUpdateFirmware(Conn &c, const ImageSource &src)
{
    return sendFileImage("SendUpdateFirmware", c, src);
}

int UnitLinks::SendUpdateFirmware2(Conn &c, const ImageSource &src)
{
    return sendFileImage("SendUpdateFirmware2", c, src);
}

int UnitLinks::sendResourceImage(const char *sender, int resourceId, Conn &c)
{
    // The program's own images, in place: no copy per unit.
    static const ImageBytes rx = ImageBytes::resource("BIN_FILE", 196);
    static const ImageBytes tx = ImageBytes::resource("BIN_FILE", 197);
    const ImageBytes &data = resourceId == 196 ? rx : tx;
    if (data.size() == 0)
        return -1;
    traceRaw("%s..nFileSize=%d.........\n", sender, int(data.size()));
    return sendImage(c, data.data(), data.size(), true);
}

int UnitLinks::SendUpdateFirmwareResRX(Conn &c)
{
    return sendResourceImage("SendUpdateFirmwareResRX", 196, c);
}

int UnitLinks::SendUpdateFirmwareResTX(Conn &c)
{
    return sendResourceImage("SendUpdateFirmwareResTX", 197, c);
}

int UnitLinks::sendImage(Conn &c, const uint8_t *data, size_t size, bool traceSendErrors)
{
    const int sock = c.sock;
    const DeviceId id = c.id;
    std::lock_guard<std::mutex> guard(c.link->sendLock);

    // A unit that stops reading must not hold a chunk's send for ever, nor one that
    // stops answering its acknowledgement's receive: both wait at most the limit.
    const int limitMs = m_ackTimeoutMs.load();
    const timeval limit{limitMs / 1000, (limitMs % 1000) * 1000};
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct ReceiveUnlimited {
        int sock;
        ~ReceiveUnlimited()
        {
            // Between transfers the connection waits for the unit as long as it takes.
            const timeval none{0, 0};
            ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        }
    } unlimitedAfter{sock};
    const juvc::HdrBytes start = juvc::buildFirmwareStart(uint32_t(size));
    int last = int(net::sendAll(sock, start.data(), start.size()));
    Q_EMIT transferProgress(id, 0, qint64(size));
    // Each chunk is its header and the image's bytes in place, gathered in one write;
    // progress goes out once per percent.
    std::vector<uint8_t> reply;
    int reportedPercent = 0;
    size_t offset = 0;
    while (offset < size && !m_stop) {
        const size_t n = std::min(size - offset, juvc::kChunkData);
        const juvc::HdrBytes head = juvc::buildFirmwareChunkHeader(uint32_t(size), uint32_t(offset), n);
        last = int(net::sendPair(sock, head.data(), head.size(), data + offset, n));
        if (last < 0 && traceSendErrors)
            traceRaw("Handle error....\n");
        offset += n;
        // A unit that no longer acknowledges has gone or hung: streaming the rest of
        // the image into it helps nobody. The send has failed: the connection ends (the
        // unit's next discovery reply makes a new one), the row waits at "Connect"
        // again, and the unit is asked again, a bounded number of times.
        if (!receiveAck(c, reply)) {
            trace("unit %s: no acknowledgement at offset %u, transfer ended\n", qPrintable(deviceIdText(id)),
                  unsigned(offset));
            if (!m_stop) {
                runOnUi(this, m_stop, [&] {
                    m_table->rows().setUnitStatus(id, UnitStatus::Connected);
                    m_table->members().connectionLost(id, c.link->serial);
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
    return m_stop ? -1 : last;
}

// Waits for the acknowledgement of a chunk, within the time limit: a header-only
// message of type JUVC_TYPE_FW_DATA. Anything else the unit says meanwhile is read
// whole and set aside (an answer to a repeated upgrade request is answered by the
// image already going out); a header without the protocol's magic fails the transfer.
bool UnitLinks::receiveAck(Conn &c, std::vector<uint8_t> &buf)
{
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_ackTimeoutMs.load());
    for (;;) {
        Message m;
        if (readMessage(c, buf, &m, &deadline) <= 0)
            return false;
        if (m.payloadLength <= 0 && m.h.XactType == juvc::JUVC_TYPE_FW_DATA)
            return true;
        if (m.h.XactType == juvc::JUVC_TYPE_FW_UPDATE)
            c.link->requestsOut = 0;
        trace("unit %s: message of type %u during the transfer set aside\n", qPrintable(deviceIdText(c.id)),
              unsigned(m.h.XactType));
        if (pastDeadline(deadline))
            return false;
    }
}

bool UnitLinks::pastDeadline(const Deadline &deadline) const
{
    return m_stop || std::chrono::steady_clock::now() >= deadline;
}

// Receives exactly n bytes before the deadline: n, 0 when the peer closed, -1 on an
// error, a stop or the deadline. The socket's receive timeout (the whole limit, set for
// the transfer) bounds each receive; a stop shuts the socket down, which ends one at
// once. The clock is read only when a message arrives in pieces.
ssize_t UnitLinks::receiveWithin(int sock, void *buf, size_t n, const Deadline &deadline)
{
    auto *p = static_cast<uint8_t *>(buf);
    size_t done = 0;
    while (done < n) {
        if (done > 0 && pastDeadline(deadline))
            return -1;
        const ssize_t r = ::recv(sock, p + done, n - done, 0);
        if (r == 0)
            return 0;
        if (r < 0) {
            if (errno == EINTR && !pastDeadline(deadline))
                continue;
            return -1;  // EAGAIN: the receive timeout passed
        }
        done += size_t(r);
    }
    return m_stop ? -1 : ssize_t(done);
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
