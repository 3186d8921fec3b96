/*
 * Sends discovery replies through one UDP socket from a thread that the constructor starts and the
 * destructor stops and joins. Each round takes the next source number, derives role, sender
 * address and, unless random ones are wanted, the MAC from it, and sends header and device info as
 * one datagram. The sent counter is atomic, so a test can read it while the flood runs.
 */
#include "support/reply_flood.h"

#include "core/protocol/juvc_wire.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>

namespace qv::test {

ReplyFlood::ReplyFlood(int perSecond, int sources, bool randomMacs) : m_sources(sources)
{
    // Started in the body because m_stop and m_sent are declared after m_thread and would not be
    // initialized yet in the initializer list.
    m_thread = std::thread([this, perSecond, randomMacs] { run(perSecond, randomMacs); });
}

ReplyFlood::~ReplyFlood()
{
    m_stop = true;
    m_thread.join();
}

void ReplyFlood::run(int perSecond, bool randomMacs)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    juvc::JUVCHdr h;
    h.Magic = juvc::kMagic;
    h.XactType = juvc::JUVC_TYPE_SEARCH_ACK;
    h.HdrSize = juvc::kHdrSize;
    h.XactSize = juvc::kDeviceInfoSize;
    h.TotalSize = juvc::kHdrSize + juvc::kDeviceInfoSize;
    juvc::DeviceInfo info;
    info.TcpPort = 50080;
    std::memcpy(info.Version, "2.1.0.250301", 12);
    std::memcpy(info.Name, "KZT407-RX", 9);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(juvc::kUdpPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The fixed seed gives the same sequence of MAC addresses in every run.
    std::mt19937 random(7);
    const auto start = std::chrono::steady_clock::now();
    for (quint64 i = 0; !m_stop; ++i) {
        const int source = int(i % quint64(m_sources));
        if (randomMacs) {
            for (uint8_t &b : info.Mac)
                b = uint8_t(random());
        } else {
            // Low byte first: source 300 gives 44 and 1, so numbers below 65536 stay distinct.
            info.Mac[0] = uint8_t(source);
            info.Mac[1] = uint8_t(source >> 8);
        }
        info.Rol = uint16_t(source & 1);
        const juvc::HdrBytes hb = juvc::encodeHdr(h);
        const juvc::DeviceInfoBytes ib = juvc::encodeDeviceInfo(info);
        uint8_t datagram[juvc::kHdrSize + juvc::kDeviceInfoSize];
        std::memcpy(datagram, hb.data(), hb.size());
        std::memcpy(datagram + hb.size(), ib.data(), ib.size());
        iovec iov{datagram, sizeof datagram};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr m{};
        m.msg_name = &to;
        m.msg_namelen = sizeof to;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        // This control message sets the sender address for a single datagram, which spares a bound
        // socket for each source.
        cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo pi{};
        // The last byte stays within 1 to 250: source 300 becomes 127.1.1.51.
        pi.ipi_spec_dst.s_addr = htonl((127u << 24) | (1u << 16) | uint32_t(source / 250) << 8 | uint32_t(source % 250 + 1));
        std::memcpy(CMSG_DATA(c), &pi, sizeof pi);
        if (::sendmsg(fd, &m, 0) > 0)
            m_sent.fetch_add(1);
        // Paced: the flood is steady rather than one burst the socket drops.
        const auto due = start + std::chrono::microseconds(1000000 * (i + 1) / quint64(perSecond));
        // The due time counts from the start, not from the last send, so delays do not add up: at
        // 1000 a second the tenth datagram is due after 10 ms.
        std::this_thread::sleep_until(due);
    }
    ::close(fd);
}

} // namespace qv::test
