// The image phase's reference: the least a program must do to give N units their
// images, in plain POSIX and nothing else. Both images are read into memory once (as
// the tool keeps the checked bytes); every unit is connected first (the tool's
// connections are made while it discovers the units), then one thread per unit asks
// for the upgrade, reads the unit's answer (its role), sends the start message and then each
// chunk (header and data in one gathered write, no copy) and waits for its
// acknowledgement before the next.
//   qv_min_sender FIRST_ADDRESS COUNT PORT RX_IMAGE TX_IMAGE     exit 0 when every unit took its image
#include "core/protocol/juvc_wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

struct Image {
    uint8_t *data = nullptr;
    size_t size = 0;
};

Image readImage(const char *path)
{
    Image im;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return im;
    im.size = size_t(st.st_size);
    im.data = static_cast<uint8_t *>(std::malloc(im.size));
    size_t got = 0;
    while (got < im.size) {
        const ssize_t r = ::read(fd, im.data + got, im.size - got);
        if (r <= 0)
            break;
        got += size_t(r);
    }
    ::close(fd);
    if (got != im.size)
        im.size = 0;
    return im;
}

bool recvAll(int fd, void *p, size_t n)
{
    auto *b = static_cast<uint8_t *>(p);
    while (n > 0) {
        const ssize_t r = ::recv(fd, b, n, 0);
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

bool sendv(int fd, iovec *v, int count)
{
    size_t left = 0;
    for (int i = 0; i < count; ++i)
        left += v[i].iov_len;
    while (left > 0) {
        const ssize_t w = ::writev(fd, v, count);
        if (w <= 0)
            return false;
        left -= size_t(w);
        size_t skip = size_t(w);
        for (int i = 0; i < count; ++i) {
            const size_t s = skip < v[i].iov_len ? skip : v[i].iov_len;
            v[i].iov_base = static_cast<uint8_t *>(v[i].iov_base) + s;
            v[i].iov_len -= s;
            skip -= s;
        }
    }
    return true;
}

// One message's header, its payload (up to 64 bytes kept) read past.
bool readMessage(int fd, juvc::JUVCHdr *h, uint8_t payload[64])
{
    uint8_t hdr[juvc::kHdrSize];
    if (!recvAll(fd, hdr, sizeof hdr))
        return false;
    *h = juvc::decodeHdr(hdr);
    size_t left = h->XactSize > juvc::kHdrSize ? h->XactSize - juvc::kHdrSize : 0;
    uint8_t sink[256];
    for (size_t at = 0; left > 0;) {
        const size_t n = left < sizeof sink ? left : sizeof sink;
        if (!recvAll(fd, sink, n))
            return false;
        for (size_t i = 0; i < n && at + i < 64; ++i)
            payload[at + i] = sink[i];
        at += n;
        left -= n;
    }
    return true;
}

int connectTo(in_addr_t addr, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = addr;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool giveImage(int fd, const Image &rx, const Image &tx)
{
    if (fd < 0)
        return false;
    bool ok = false;
    juvc::HdrBytes request = juvc::buildUpdateRequest();
    iovec rv[1] = {{request.data(), request.size()}};
    juvc::JUVCHdr h;
    uint8_t payload[64] = {};
    if (sendv(fd, rv, 1)) {
        // The unit's answer carries its DeviceInfo: the role picks the image.
        while (readMessage(fd, &h, payload) && h.XactType != juvc::JUVC_TYPE_FW_UPDATE) {
        }
        const Image &im = juvc::getLe16(payload + 60) == 0 ? rx : tx;
        juvc::HdrBytes start = juvc::buildFirmwareStart(uint32_t(im.size));
        iovec sv[1] = {{start.data(), start.size()}};
        ok = h.XactType == juvc::JUVC_TYPE_FW_UPDATE && sendv(fd, sv, 1);
        for (size_t off = 0; ok && off < im.size;) {
            const size_t n = im.size - off < juvc::kChunkData ? im.size - off : juvc::kChunkData;
            juvc::HdrBytes head = juvc::buildFirmwareChunkHeader(uint32_t(im.size), uint32_t(off), n);
            iovec v[2] = {{head.data(), head.size()}, {im.data + off, n}};
            ok = sendv(fd, v, 2);
            // Its acknowledgement (anything else the unit says meanwhile is read past).
            while (ok && (ok = readMessage(fd, &h, payload)) && h.XactType != juvc::JUVC_TYPE_FW_DATA) {
            }
            off += n;
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: qv_min_sender FIRST_ADDRESS COUNT PORT RX_IMAGE TX_IMAGE\n");
        return 2;
    }
    const uint32_t first = ntohl(inet_addr(argv[1]));
    const int count = std::atoi(argv[2]);
    const auto port = uint16_t(std::atoi(argv[3]));
    const Image rx = readImage(argv[4]), tx = readImage(argv[5]);
    if (!rx.size || !tx.size)
        return 1;
    std::vector<int> fds;
    for (int i = 0; i < count; ++i)
        fds.push_back(connectTo(htonl(first + uint32_t(i)), port));
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            if (giveImage(fds[size_t(i)], rx, tx))
                ++done;
        });
    for (std::thread &t : threads)
        t.join();
    return done == count ? 0 : 1;
}
