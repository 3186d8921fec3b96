// juvc-unit-sim: a simulated camera extender kit. One process hosts N units, each on
// its own loopback address (127.0.0.11, .12, ...) with the same TCP port. The units
// answer the tool's search broadcast, accept its TCP connection, answer an upgrade
// request with their DeviceInfo, receive and check the image as a real unit would,
// report the verdict and their progress, and on reset reboot: silent for a while,
// then back with the version named in the image they accepted (a "back" line says
// when). Like a real unit, a rebooted one has forgotten its connections: they hear
// nothing more, and the next bytes the tool sends on one are answered with a reset.
//
// Every message a unit receives is written as one JSON line (stdout or --log FILE),
// except the image chunks in sequence: those are counted in the transfer's "image
// accepted" or "image rejected" event, so that the simulator never slows a transfer.
#include "core/protocol/juvc_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Behaviour {
    Normal,     // accept a good image, burn, report 100 %
    Reject,     // report every image as incorrect
    Silent,     // never answer an upgrade request
    Drop,       // close the connection in the middle of the transfer
    SlowBurn,   // burn progress spread over --burn-ms
    Progress,   // transfer progress (type 7) before the burn progress
    Oversize,   // send a message with a payload larger than the tool's buffer first
    NoAck,      // take the image's chunks but never acknowledge one
    PowerLoss,  // lose power for good part-way through the burn
    PowerCycle, // lose power part-way through the first burn, back after --cycle-ms on the old build
    FakeDone,   // report 100 % burnt and a good verdict before taking any image, then fall silent
    Stray,      // send one unexpected 36-byte message in the middle of the transfer
    BadMagic,   // answer the first upgrade request with a header without the magic
    OldBuild,   // take and burn the image, but reboot into the old build
    SlowAck,    // acknowledge each chunk only after --ack-ms (a slow but working link)
    LinkDrop,   // its first connection drops after --link-drop-ms; no connection is taken
                // again (discovery is still answered): a link lost before the requests
};

// What a reboot does to the unit's open connections.
enum class RebootDrop {
    Silent,  // forgotten without a word: nothing until the tool sends, then a reset (RST)
    Close,   // closed in order (FIN)
};

struct UnitConfig {
    int rol = 1;
    std::string name;
    std::string version = "2.1.0.250301";
    uint8_t mac[6] = {};  // display order
    Behaviour behaviour = Behaviour::Normal;
};

struct Options {
    std::vector<UnitConfig> units;
    int unitCount = 2;
    std::string baseAddress = "127.0.0.11";
    uint16_t tcpPort = 50080;
    std::string udpListen = "127.0.0.255:55550";
    std::string logPath;
    int rebootMs = 15000;
    RebootDrop rebootDrop = RebootDrop::Silent;
    int burnMs = 0;
    int dropAfterChunks = 3;
    int cycleMs = 3000;
    int ackMs = 2000;
    int linkDropMs = 1000;
};

std::atomic<bool> g_stop{false};
int g_signalPipe[2] = {-1, -1};
std::mutex g_logMutex;
FILE *g_log = stdout;
const Clock::time_point g_start = Clock::now();

void onSignal(int)
{
    g_stop = true;
    const char c = 1;
    [[maybe_unused]] ssize_t w = ::write(g_signalPipe[1], &c, 1);
}

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_start).count();
}

// The same moment in microseconds ("us" beside "t"), for figures finer than a millisecond.
long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_start).count();
}

std::string jsonEscape(const std::string &s)
{
    std::string o;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') { o += '\\'; o += char(c); }
        else if (c < 0x20) { char b[8]; std::snprintf(b, sizeof b, "\\u%04x", c); o += b; }
        else o += char(c);
    }
    return o;
}

void logLine(const std::string &line)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
}

void logMessage(int unit, const std::string &addr, const char *transport, const juvc::JUVCHdr &h,
                const std::string &from, const std::string &extra = {})
{
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "{\"t\":%lld,\"us\":%lld,\"unit\":%d,\"addr\":\"%s\",\"transport\":\"%s\",\"from\":\"%s\","
                  "\"magic\":%u,\"type\":%u,\"seq\":%u,\"hdr\":%u,\"xsize\":%u,\"total\":%u,\"offset\":%u,"
                  "\"status\":%u%s}",
                  nowMs(), nowUs(), unit, addr.c_str(), transport, jsonEscape(from).c_str(), h.Magic, h.XactType,
                  h.XactSeq, h.HdrSize, h.XactSize, h.TotalSize, h.Offset, h.Status, extra.c_str());
    logLine(buf);
}

void logEvent(int unit, const std::string &addr, const std::string &event, const std::string &extra = {})
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "{\"t\":%lld,\"us\":%lld,\"unit\":%d,\"addr\":\"%s\",\"event\":\"%s\"%s}", nowMs(), nowUs(), unit,
                  addr.c_str(), jsonEscape(event).c_str(), extra.c_str());
    logLine(buf);
}

bool sendAll(int fd, const void *data, size_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (len > 0) {
        const ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

bool recvAll(int fd, void *data, size_t len)
{
    uint8_t *p = static_cast<uint8_t *>(data);
    while (len > 0) {
        const ssize_t n = ::recv(fd, p, len, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

uint32_t getBe32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The unit's own check of a received image, made as the chunks arrive in order: the
// 64-byte header is kept, the data only runs through the CRC. At the end: U-Boot
// legacy magic, header CRC, data CRC, exact size, and the role in the name.
struct ImageCheck {
    uint8_t header[64] = {};
    uint32_t dataCrc = 0;
    uint64_t received = 0;

    void start()
    {
        std::memset(header, 0, sizeof header);
        dataCrc = uint32_t(crc32(0L, Z_NULL, 0));
        received = 0;
    }
    void add(const uint8_t *p, size_t n)
    {
        if (received < 64) {
            const size_t h = std::min<size_t>(n, size_t(64 - received));
            std::memcpy(header + received, p, h);
            p += h;
            n -= h;
            received += h;
        }
        if (n > 0) {
            dataCrc = uint32_t(crc32(dataCrc, p, uInt(n)));
            received += n;
        }
    }
    // Returns the image name when it passes.
    bool passes(int rol, std::string *name, std::string *why) const
    {
        if (received < 64) { *why = "too short"; return false; }
        if (getBe32(header) != 0x27051956) { *why = "bad magic"; return false; }
        uint8_t hdr[64];
        std::memcpy(hdr, header, 64);
        const uint32_t hcrc = getBe32(hdr + 4);
        std::memset(hdr + 4, 0, 4);
        if (uint32_t(crc32(0L, hdr, 64)) != hcrc) { *why = "bad header crc"; return false; }
        const uint32_t size = getBe32(header + 12);
        if (received != 64ull + size) { *why = "size mismatch"; return false; }
        if (dataCrc != getBe32(header + 24)) { *why = "bad data crc"; return false; }
        *name = juvc::fieldText(reinterpret_cast<const char *>(header + 32), 32);
        const char *want = rol == 0 ? ":RX:" : ":TX:";
        if (name->find(want) == std::string::npos) { *why = "wrong role"; return false; }
        return true;
    }
};

struct Unit {
    int index = 0;
    UnitConfig cfg;
    std::string addr;
    uint32_t addrNet = 0;
    int udpSocket = -1;
    int listenSocket = -1;

    std::mutex m;
    std::string version;
    std::string acceptedVersion;       // version named in the last accepted image
    Clock::time_point silentUntil{};   // rebooting: no answers until then
    std::vector<int> connections;
    uint64_t bootCount = 0;            // reboots so far: a connection from an earlier boot is dead
    bool faultDone = false;            // a one-time fault (power cycle, bad magic) has happened
    int accepted = 0;                  // connections taken so far
    bool down = false;                 // rebooting or without power: "back" is still to be said

    bool silent()
    {
        std::lock_guard<std::mutex> lock(m);
        return Clock::now() < silentUntil;
    }
};

struct Sim {
    Options opt;
    std::vector<std::unique_ptr<Unit>> units;
    std::mutex threadsMutex;
    std::vector<std::thread> threads;
};

void sendMessage(int fd, uint32_t type, uint32_t status, const uint8_t *payload, size_t len)
{
    juvc::JUVCHdr h;
    h.Magic = juvc::kMagic;
    h.XactType = type;
    h.HdrSize = juvc::kHdrSize;
    h.XactSize = uint32_t(juvc::kHdrSize + len);
    h.TotalSize = uint32_t(juvc::kHdrSize + len);
    h.Status = status;
    std::vector<uint8_t> msg(juvc::kHdrSize + len);
    const auto hb = juvc::encodeHdr(h);
    std::memcpy(msg.data(), hb.data(), hb.size());
    if (len)
        std::memcpy(msg.data() + juvc::kHdrSize, payload, len);
    sendAll(fd, msg.data(), msg.size());
}

void sendProgress(int fd, uint32_t type, uint32_t percent)
{
    uint8_t p[4];
    juvc::putLe32(p, percent);
    sendMessage(fd, type, 0, p, 4);
}

juvc::DeviceInfoBytes deviceInfo(Unit &u, const Options &opt)
{
    juvc::DeviceInfo d;
    for (int i = 0; i < 6; ++i)
        d.Mac[i] = u.cfg.mac[5 - i];
    d.TcpPort = opt.tcpPort;
    std::snprintf(d.Text, sizeof d.Text, "%s", "sim");
    std::string version;
    {
        std::lock_guard<std::mutex> lock(u.m);
        version = u.version;
    }
    // NUL-padded; a text that fills its field has no NUL, as on a real unit
    std::memcpy(d.Version, version.data(), std::min(version.size(), sizeof d.Version));
    std::memcpy(d.Name, u.cfg.name.data(), std::min(u.cfg.name.size(), sizeof d.Name));
    d.Rol = uint16_t(u.cfg.rol);
    return juvc::encodeDeviceInfo(d);
}

bool sleepMs(int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!g_stop && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(
            20, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count() + 1)));
    return !g_stop;
}

void reboot(Unit &u, const Options &opt)
{
    std::vector<int> conns;
    {
        std::lock_guard<std::mutex> lock(u.m);
        if (!u.acceptedVersion.empty() && u.cfg.behaviour != Behaviour::OldBuild)
            u.version = u.acceptedVersion;
        u.silentUntil = Clock::now() + std::chrono::milliseconds(opt.rebootMs);
        ++u.bootCount;
        u.down = true;
        conns = u.connections;
    }
    logEvent(u.index, u.addr, "reboot", ",\"ms\":" + std::to_string(opt.rebootMs) + ",\"version\":\"" + u.version + "\"");
    if (opt.rebootDrop == RebootDrop::Close)
        for (int fd : conns)
            ::shutdown(fd, SHUT_RDWR);
    // Silent: each connection's thread notices the new boot and plays the dead peer.
}

// Power lost in the middle of a burn: nothing burnt, silent for `ms` (for good when
// negative), every connection forgotten; back on the build it had.
void losePower(Unit &u, int ms)
{
    {
        std::lock_guard<std::mutex> lock(u.m);
        u.acceptedVersion.clear();
        u.silentUntil = ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
        ++u.bootCount;
        u.faultDone = true;
        u.down = true;
    }
    logEvent(u.index, u.addr, "power lost", ",\"ms\":" + std::to_string(ms));
}

bool takeOneTimeFault(Unit &u)
{
    std::lock_guard<std::mutex> lock(u.m);
    const bool first = !u.faultDone;
    u.faultDone = true;
    return first;
}

// A connection of an earlier boot, as a rebooted unit's network stack treats it: what
// was already on its way when the unit went down is lost, then nothing at all is said
// until the tool sends again, which is answered with a reset (RST).
void playDeadPeer(Unit &u, int fd)
{
    logEvent(u.index, u.addr, "connection forgotten");
    sleepMs(200);  // the unit going down: bytes already on their way are dropped
    uint8_t sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    while (!g_stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        logEvent(u.index, u.addr, "reset to a dead connection");
        break;
    }
    linger l{1, 0};  // close with RST
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void serveConnection(Sim &sim, Unit &u, int fd, std::string peer)
{
    const Options &opt = sim.opt;
    logEvent(u.index, u.addr, "connected", ",\"peer\":\"" + peer + "\"");
    uint64_t boot = 0;
    {
        std::lock_guard<std::mutex> lock(u.m);
        boot = u.bootCount;
    }
    auto rebooted = [&] {
        std::lock_guard<std::mutex> lock(u.m);
        return u.bootCount != boot;
    };
    bool dead = false;
    ImageCheck image;
    std::vector<uint8_t> chunk(juvc::kChunkSize);
    uint32_t expected = 0;
    uint32_t received = 0;
    int chunks = 0;
    bool transferring = false;
    for (;;) {
        // Wait for the next message, unless the unit rebooted meanwhile (a reset on
        // another connection): then this connection belongs to a boot that is gone.
        pollfd p{fd, POLLIN, 0};
        while (!g_stop && !rebooted() && ::poll(&p, 1, 100) == 0) {
        }
        if (g_stop)
            break;
        if (rebooted()) {
            dead = opt.rebootDrop == RebootDrop::Silent;
            break;
        }
        uint8_t hb[juvc::kHdrSize];
        if (!recvAll(fd, hb, sizeof hb))
            break;
        const juvc::JUVCHdr h = juvc::decodeHdr(hb);
        if (h.Magic != juvc::kMagic) {
            logMessage(u.index, u.addr, "tcp", h, peer, ",\"bad\":true");
            continue;
        }
        if (h.XactType == juvc::JUVC_TYPE_FW_DATA && h.XactSize > juvc::kHdrSize) {
            // The fast path: each chunk into the same buffer and through the check, with
            // no allocation and no log line of its own (the transfer's event counts them).
            const uint32_t n = h.XactSize - juvc::kHdrSize;
            if (chunk.size() < n)
                chunk.resize(n);
            if (!recvAll(fd, chunk.data(), n))
                break;
            if (!transferring || h.Offset != received || uint64_t(h.Offset) + n > expected) {
                logMessage(u.index, u.addr, "tcp", h, peer, ",\"data\":" + std::to_string(n));
                logEvent(u.index, u.addr, "chunk out of place");
                continue;
            }
            image.add(chunk.data(), n);
            received += n;
            ++chunks;
            if (opt.dropAfterChunks >= 0 && u.cfg.behaviour == Behaviour::Drop && chunks >= opt.dropAfterChunks) {
                logEvent(u.index, u.addr, "drop");
                break;
            }
            if (u.cfg.behaviour == Behaviour::NoAck)
                continue;
            if (u.cfg.behaviour == Behaviour::Stray && chunks == 2) {
                logEvent(u.index, u.addr, "stray message");
                sendProgress(fd, juvc::JUVC_TYPE_PROGRESS, 0);
            }
            if (u.cfg.behaviour == Behaviour::SlowAck)
                std::this_thread::sleep_for(std::chrono::milliseconds(opt.ackMs));
            // Acknowledgement: 32 bytes, not examined by the tool.
            juvc::JUVCHdr ack;
            ack.Magic = juvc::kMagic;
            ack.XactType = juvc::JUVC_TYPE_FW_DATA;
            ack.HdrSize = juvc::kHdrSize;
            ack.TotalSize = juvc::kHdrSize;
            ack.Offset = h.Offset;
            const auto ab = juvc::encodeHdr(ack);
            if (!sendAll(fd, ab.data(), ab.size()))
                break;
        } else {
            logMessage(u.index, u.addr, "tcp", h, peer);
        }

        if (h.XactType == juvc::JUVC_TYPE_FW_UPDATE) {
            if (u.cfg.behaviour == Behaviour::Silent)
                continue;
            if (u.cfg.behaviour == Behaviour::BadMagic && takeOneTimeFault(u)) {
                logEvent(u.index, u.addr, "bad magic");
                uint8_t junk[juvc::kHdrSize];
                std::memset(junk, 0x5A, sizeof junk);
                sendAll(fd, junk, sizeof junk);
                continue;
            }
            if (u.cfg.behaviour == Behaviour::Oversize) {
                std::vector<uint8_t> big(70000, 0xAB);
                sendMessage(fd, juvc::JUVC_TYPE_PROGRESS, 0, big.data(), big.size());
            }
            const auto di = deviceInfo(u, opt);
            sendMessage(fd, juvc::JUVC_TYPE_FW_UPDATE, 0, di.data(), di.size());
            if (u.cfg.behaviour == Behaviour::FakeDone) {
                logEvent(u.index, u.addr, "fake done");
                sendMessage(fd, juvc::JUVC_TYPE_FW_CHECK, 0, nullptr, 0);
                sendProgress(fd, juvc::JUVC_TYPE_BURN_PROGRESS, 100);
            }
        } else if (h.XactType == juvc::JUVC_TYPE_FW_DATA && h.XactSize == 0) {
            expected = h.TotalSize;
            received = 0;
            chunks = 0;
            transferring = true;
            image.start();
        } else if (h.XactType == juvc::JUVC_TYPE_RESET) {
            reboot(u, opt);
            dead = opt.rebootDrop == RebootDrop::Silent;
            break;
        }

        if (transferring && received >= expected) {
            transferring = false;
            std::string name, why;
            bool ok = image.passes(u.cfg.rol, &name, &why);
            if (u.cfg.behaviour == Behaviour::Reject) {
                ok = false;
                why = "unit rejects every image";
            }
            if (u.cfg.behaviour == Behaviour::FakeDone) {
                logEvent(u.index, u.addr, ok ? "image taken, no verdict" : "image rejected, no verdict",
                         ",\"name\":\"" + jsonEscape(name) + "\"");
                continue;
            }
            logEvent(u.index, u.addr, ok ? "image accepted" : "image rejected",
                     ",\"name\":\"" + jsonEscape(name) + "\",\"why\":\"" + why + "\",\"size\":" + std::to_string(expected)
                         + ",\"chunks\":" + std::to_string(chunks));
            sendMessage(fd, juvc::JUVC_TYPE_FW_CHECK, ok ? 0 : 1, nullptr, 0);
            if (!ok)
                continue;
            {
                std::lock_guard<std::mutex> lock(u.m);
                const size_t colon = name.rfind(':');
                u.acceptedVersion = colon == std::string::npos ? name : name.substr(colon + 1);
            }
            if (u.cfg.behaviour == Behaviour::Progress)
                for (int p = 0; p <= 100; p += 25)
                    sendProgress(fd, juvc::JUVC_TYPE_PROGRESS, uint32_t(p));
            const int steps = 10;
            const int burnMs = u.cfg.behaviour == Behaviour::SlowBurn ? std::max(opt.burnMs, 5000) : opt.burnMs;
            bool powerLost = false;
            for (int s = 1; s <= steps && !g_stop; ++s) {
                if (burnMs > 0 && !sleepMs(burnMs / steps))
                    break;
                if (s == 4 && (u.cfg.behaviour == Behaviour::PowerLoss
                               || (u.cfg.behaviour == Behaviour::PowerCycle && takeOneTimeFault(u)))) {
                    losePower(u, u.cfg.behaviour == Behaviour::PowerLoss ? -1 : opt.cycleMs);
                    powerLost = true;
                    break;
                }
                sendProgress(fd, juvc::JUVC_TYPE_BURN_PROGRESS, uint32_t(s * 100 / steps));
            }
            if (powerLost) {
                dead = true;
                break;
            }
        }
    }
    if (dead && !g_stop)
        playDeadPeer(u, fd);
    logEvent(u.index, u.addr, "disconnected");
    {
        std::lock_guard<std::mutex> lock(u.m);
        std::erase(u.connections, fd);
    }
    ::close(fd);
}

// A unit whose silence is over is up again: it says "back" once, with the build it
// now runs (a kit's network comes from its units, so a simulated network follows this
// line). Returns how long the main loop may wait before the next unit is due, at most capMs.
int announceBack(Sim &sim, int capMs)
{
    long long wait = capMs;
    const Clock::time_point now = Clock::now();
    for (auto &u : sim.units) {
        std::string version;
        {
            std::lock_guard<std::mutex> lock(u->m);
            if (!u->down)
                continue;
            if (now < u->silentUntil) {
                if (u->silentUntil != Clock::time_point::max())
                    wait = std::min<long long>(
                        wait, std::chrono::duration_cast<std::chrono::milliseconds>(u->silentUntil - now).count() + 1);
                continue;
            }
            u->down = false;
            version = u->version;
        }
        logEvent(u->index, u->addr, "back", ",\"version\":\"" + jsonEscape(version) + "\"");
    }
    return int(std::max<long long>(wait, 1));
}

bool parseAddrPort(const std::string &text, sockaddr_in *out)
{
    const size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? text : text.substr(0, colon);
    const int port = colon == std::string::npos ? juvc::kUdpPort : std::atoi(text.c_str() + colon + 1);
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(uint16_t(port));
    return inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1 && port > 0 && port < 65536;
}

Behaviour parseBehaviour(const std::string &s, bool *ok)
{
    *ok = true;
    if (s == "normal") return Behaviour::Normal;
    if (s == "reject") return Behaviour::Reject;
    if (s == "silent") return Behaviour::Silent;
    if (s == "drop") return Behaviour::Drop;
    if (s == "slow-burn") return Behaviour::SlowBurn;
    if (s == "progress") return Behaviour::Progress;
    if (s == "oversize") return Behaviour::Oversize;
    if (s == "no-ack") return Behaviour::NoAck;
    if (s == "power-loss") return Behaviour::PowerLoss;
    if (s == "power-cycle") return Behaviour::PowerCycle;
    if (s == "fake-done") return Behaviour::FakeDone;
    if (s == "stray") return Behaviour::Stray;
    if (s == "bad-magic") return Behaviour::BadMagic;
    if (s == "old-build") return Behaviour::OldBuild;
    if (s == "slow-ack") return Behaviour::SlowAck;
    if (s == "link-drop") return Behaviour::LinkDrop;
    *ok = false;
    return Behaviour::Normal;
}

// "role=rx,name=KZT407-RX,version=2.1.0.250301,mac=02:7B:3D:00:00:02,behaviour=reject"
bool parseUnit(const std::string &settings, UnitConfig *u)
{
    size_t pos = 0;
    while (pos <= settings.size()) {
        size_t end = settings.find(',', pos);
        if (end == std::string::npos) end = settings.size();
        const std::string item = settings.substr(pos, end - pos);
        pos = end + 1;
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) return false;
        const std::string k = item.substr(0, eq), v = item.substr(eq + 1);
        if (k == "role") {
            if (v == "rx") u->rol = 0;
            else if (v == "tx") u->rol = 1;
            else u->rol = std::atoi(v.c_str());
        } else if (k == "name") u->name = v;
        else if (k == "version") u->version = v;
        else if (k == "mac") {
            unsigned m[6];
            if (std::sscanf(v.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6) return false;
            for (int i = 0; i < 6; ++i) u->mac[i] = uint8_t(m[i]);
        } else if (k == "behaviour" || k == "behavior") {
            bool ok;
            u->behaviour = parseBehaviour(v, &ok);
            if (!ok) return false;
        } else return false;
    }
    return true;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: juvc-unit-sim [options]\n"
                 "  --units N               number of units (default 2: a Transmitter and a Receiver)\n"
                 "  --unit SETTINGS         unit settings, once per unit in order:\n"
                 "                          role=rx|tx|N,name=TEXT,version=TEXT,mac=AA:BB:CC:DD:EE:FF,\n"
                 "                          behaviour=normal|reject|silent|drop|slow-burn|progress|oversize|no-ack|\n"
                 "                          power-loss|power-cycle|fake-done|stray|bad-magic|old-build|slow-ack|\n"
                 "                          link-drop\n"
                 "  --base-address A        address of the first unit (default 127.0.0.11)\n"
                 "  --tcp-port P            TCP port of every unit (default 50080)\n"
                 "  --udp-listen A:P        where search requests arrive (default 127.0.0.255:55550)\n"
                 "  --reboot-ms MS          silence after a reset (default 15000)\n"
                 "  --reboot-drop silent|close  what a reboot does to open connections: forget them\n"
                 "                          without a word, then answer the next bytes with a reset\n"
                 "                          (default, as a real unit), or close them in order\n"
                 "  --burn-ms MS            time to burn an image (default 0: at once)\n"
                 "  --drop-after N          chunks before a 'drop' unit closes (default 3)\n"
                 "  --cycle-ms MS           how long a 'power-cycle' unit is off (default 3000)\n"
                 "  --ack-ms MS             how long a 'slow-ack' unit takes per chunk (default 2000)\n"
                 "  --link-drop-ms MS       how long a 'link-drop' unit keeps its first connection (default 1000)\n"
                 "  --log FILE              write the JSON lines there instead of stdout\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    Sim sim;
    Options &opt = sim.opt;
    std::vector<UnitConfig> given;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto need = [&]() { if (!v) { std::exit(usage()); } ++i; return std::string(v); };
        if (a == "--units") opt.unitCount = std::atoi(need().c_str());
        else if (a == "--unit") {
            UnitConfig u;
            u.rol = -1;
            if (!parseUnit(need(), &u)) return usage();
            given.push_back(u);
        } else if (a == "--base-address") opt.baseAddress = need();
        else if (a == "--tcp-port") opt.tcpPort = uint16_t(std::atoi(need().c_str()));
        else if (a == "--udp-listen") opt.udpListen = need();
        else if (a == "--reboot-ms") opt.rebootMs = std::atoi(need().c_str());
        else if (a == "--reboot-drop") {
            const std::string d = need();
            if (d == "silent") opt.rebootDrop = RebootDrop::Silent;
            else if (d == "close") opt.rebootDrop = RebootDrop::Close;
            else return usage();
        } else if (a == "--burn-ms") opt.burnMs = std::atoi(need().c_str());
        else if (a == "--drop-after") opt.dropAfterChunks = std::atoi(need().c_str());
        else if (a == "--cycle-ms") opt.cycleMs = std::atoi(need().c_str());
        else if (a == "--ack-ms") opt.ackMs = std::atoi(need().c_str());
        else if (a == "--link-drop-ms") opt.linkDropMs = std::atoi(need().c_str());
        else if (a == "--log") opt.logPath = need();
        else if (a == "--help" || a == "-h") { usage(); return 0; }
        else return usage();
    }
    if (int(given.size()) > opt.unitCount)
        opt.unitCount = int(given.size());
    if (opt.unitCount < 0 || opt.unitCount > 200)
        return usage();
    if (!opt.logPath.empty()) {
        g_log = std::fopen(opt.logPath.c_str(), "a");
        if (!g_log) { std::perror(opt.logPath.c_str()); return 1; }
    }

    in_addr base{};
    if (inet_pton(AF_INET, opt.baseAddress.c_str(), &base) != 1) return usage();
    sockaddr_in listenAddr{};
    if (!parseAddrPort(opt.udpListen, &listenAddr)) return usage();

    if (::pipe(g_signalPipe) != 0) return 1;
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    for (int i = 0; i < opt.unitCount; ++i) {
        auto u = std::make_unique<Unit>();
        u->index = i;
        UnitConfig c = i < int(given.size()) ? given[size_t(i)] : UnitConfig{};
        if (c.rol < 0 || i >= int(given.size()))
            c.rol = (i % 2 == 0) ? 1 : 0;  // Transmitter, Receiver, Transmitter, ...
        if (c.name.empty())
            c.name = c.rol == 0 ? "KZT407-RX" : "KZT407-TX";
        bool macSet = false;
        for (uint8_t b : c.mac) macSet |= b != 0;
        if (!macSet) {
            // Every kit's units have addresses of their own (the kits of a simulated
            // Wi-Fi live on 10.77.N.x): the third octet of the base address tells them apart.
            const uint8_t kit = uint8_t(ntohl(base.s_addr) >> 8);
            const uint8_t m[6] = {0x02, 0x7B, 0x3D, 0x10, kit, uint8_t(i + 1)};
            std::memcpy(c.mac, m, 6);
        }
        u->cfg = c;
        u->version = c.version;
        u->addrNet = htonl(ntohl(base.s_addr) + uint32_t(i));
        char text[INET_ADDRSTRLEN];
        in_addr ia{u->addrNet};
        inet_ntop(AF_INET, &ia, text, sizeof text);
        u->addr = text;

        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = u->addrNet;
        u->udpSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (::bind(u->udpSocket, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            std::fprintf(stderr, "juvc-unit-sim: cannot bind %s: %s\n", text, std::strerror(errno));
            return 1;
        }
        u->listenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(u->listenSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        a.sin_port = htons(opt.tcpPort);
        if (::bind(u->listenSocket, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(u->listenSocket, 8) != 0) {
            std::fprintf(stderr, "juvc-unit-sim: cannot listen on %s:%u: %s\n", text, opt.tcpPort, std::strerror(errno));
            return 1;
        }
        sim.units.push_back(std::move(u));
    }

    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(udp, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (::bind(udp, reinterpret_cast<sockaddr *>(&listenAddr), sizeof listenAddr) != 0) {
        std::fprintf(stderr, "juvc-unit-sim: cannot bind %s: %s\n", opt.udpListen.c_str(), std::strerror(errno));
        return 1;
    }
    logEvent(-1, opt.udpListen, "ready", ",\"units\":" + std::to_string(opt.unitCount) + ",\"tcp_port\":" + std::to_string(opt.tcpPort));

    while (!g_stop) {
        std::vector<pollfd> fds;
        fds.push_back({g_signalPipe[0], POLLIN, 0});
        fds.push_back({udp, POLLIN, 0});
        for (auto &u : sim.units)
            fds.push_back({u->listenSocket, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), announceBack(sim, 500)) < 0 && errno != EINTR)
            break;
        if (g_stop)
            break;
        announceBack(sim, 500);
        if (fds[1].revents & POLLIN) {
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = ::recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            char ft[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, ft, sizeof ft);
            const std::string fromText = std::string(ft) + ":" + std::to_string(ntohs(from.sin_port));
            if (n >= int(juvc::kHdrSize)) {
                const juvc::JUVCHdr h = juvc::decodeHdr(buf);
                for (auto &u : sim.units) {
                    if (u->silent())
                        continue;
                    logMessage(u->index, u->addr, "udp", h, fromText);
                    if (h.Magic != juvc::kMagic || h.XactType != juvc::JUVC_TYPE_SEARCH)
                        continue;
                    uint8_t reply[juvc::kHdrSize + juvc::kDeviceInfoSize];
                    juvc::JUVCHdr r;
                    r.Magic = juvc::kMagic;
                    r.XactType = juvc::JUVC_TYPE_SEARCH_ACK;
                    r.XactSeq = h.XactSeq;
                    r.HdrSize = juvc::kHdrSize;
                    r.XactSize = sizeof reply;
                    r.TotalSize = sizeof reply;
                    const auto hb = juvc::encodeHdr(r);
                    const auto di = deviceInfo(*u, opt);
                    std::memcpy(reply, hb.data(), hb.size());
                    std::memcpy(reply + juvc::kHdrSize, di.data(), di.size());
                    ::sendto(u->udpSocket, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
                }
            }
        }
        for (size_t i = 0; i < sim.units.size(); ++i) {
            if (!(fds[2 + i].revents & POLLIN))
                continue;
            Unit &u = *sim.units[i];
            sockaddr_in peer{};
            socklen_t pl = sizeof peer;
            const int fd = ::accept4(u.listenSocket, reinterpret_cast<sockaddr *>(&peer), &pl, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            bool refuse = u.silent();  // rebooting: the service is not up, the connection is refused
            bool dropLater = false;
            if (u.cfg.behaviour == Behaviour::LinkDrop) {
                std::lock_guard<std::mutex> lock(u.m);
                refuse = refuse || u.accepted > 0;  // its link is gone; discovery still answered
                dropLater = !refuse;
            }
            if (refuse) {
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(fd);
                continue;
            }
            int nodelay = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
            char pt[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &peer.sin_addr, pt, sizeof pt);
            {
                std::lock_guard<std::mutex> lock(u.m);
                u.connections.push_back(fd);
                ++u.accepted;
            }
            std::lock_guard<std::mutex> lock(sim.threadsMutex);
            if (dropLater)
                sim.threads.emplace_back([&u, fd, ms = opt.linkDropMs] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                    logEvent(u.index, u.addr, "link dropped");
                    std::lock_guard<std::mutex> lock(u.m);
                    if (std::find(u.connections.begin(), u.connections.end(), fd) != u.connections.end())
                        ::shutdown(fd, SHUT_RDWR);
                });
            sim.threads.emplace_back(serveConnection, std::ref(sim), std::ref(u), fd,
                                     std::string(pt) + ":" + std::to_string(ntohs(peer.sin_port)));
        }
    }

    for (auto &u : sim.units) {
        std::lock_guard<std::mutex> lock(u->m);
        for (int fd : u->connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    {
        std::lock_guard<std::mutex> lock(sim.threadsMutex);
        for (auto &t : sim.threads)
            t.join();
    }
    for (auto &u : sim.units) {
        ::close(u->udpSocket);
        ::close(u->listenSocket);
    }
    ::close(udp);
    logEvent(-1, opt.udpListen, "stopped");
    if (g_log != stdout)
        std::fclose(g_log);
    return 0;
}
