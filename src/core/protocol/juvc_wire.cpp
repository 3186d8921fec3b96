/*
 * Converts message headers and unit descriptions between structs and their little-endian bytes,
 * and builds the outgoing messages. The builders start from baseHdr, fill in the sizes and
 * sequence number, and serialize through encodeHdr. Received bytes are checked for the magic
 * before a search reply is decoded. One process-wide atomic counter numbers the messages, except
 * search requests, which carry the caller's pass number.
 */
#include "core/protocol/juvc_wire.h"

#include <cstdio>
#include <cstring>

namespace juvc {

namespace {
std::atomic<uint32_t> g_xactSeq{0};
}

void putLe16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void putLe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint16_t getLe16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t getLe32(const uint8_t *p)
{
    // Each byte is widened before its shift: a plain p[3] << 24 would be done in signed int and
    // overflow from 0x80 up.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

HdrBytes encodeHdr(const JUVCHdr &h)
{
    HdrBytes b{};
    putLe32(&b[0], h.Magic);
    putLe32(&b[4], h.XactType);
    putLe16(&b[8], h.XactSeq);
    putLe16(&b[10], h.HdrSize);
    putLe32(&b[12], h.XactSize);
    putLe32(&b[16], h.TotalSize);
    putLe32(&b[20], h.Offset);
    putLe32(&b[24], h.Status);
    putLe32(&b[28], h.Reserved);
    return b;
}

JUVCHdr decodeHdr(const uint8_t *p)
{
    JUVCHdr h;
    h.Magic = getLe32(p);
    h.XactType = getLe32(p + 4);
    h.XactSeq = getLe16(p + 8);
    h.HdrSize = getLe16(p + 10);
    h.XactSize = getLe32(p + 12);
    h.TotalSize = getLe32(p + 16);
    h.Offset = getLe32(p + 20);
    h.Status = getLe32(p + 24);
    h.Reserved = getLe32(p + 28);
    return h;
}

DeviceInfoBytes encodeDeviceInfo(const DeviceInfo &d)
{
    // The offsets are the wire layout and must match decodeDeviceInfo; UnitLinks::handlePayload
    // also reads the role directly at offset 60.
    DeviceInfoBytes b{};
    std::memcpy(&b[0], d.Unused0, 4);
    std::memcpy(&b[4], d.Mac, 6);
    putLe16(&b[10], d.TcpPort);
    std::memcpy(&b[12], d.Unused1, 4);
    std::memcpy(&b[16], d.Text, 12);
    std::memcpy(&b[28], d.Version, 16);
    std::memcpy(&b[44], d.Name, 16);
    putLe16(&b[60], d.Rol);
    std::memcpy(&b[62], d.Unused2, 2);
    return b;
}

DeviceInfo decodeDeviceInfo(const uint8_t *p)
{
    DeviceInfo d;
    std::memcpy(d.Unused0, p, 4);
    std::memcpy(d.Mac, p + 4, 6);
    d.TcpPort = getLe16(p + 10);
    std::memcpy(d.Unused1, p + 12, 4);
    std::memcpy(d.Text, p + 16, 12);
    std::memcpy(d.Version, p + 28, 16);
    std::memcpy(d.Name, p + 44, 16);
    d.Rol = getLe16(p + 60);
    std::memcpy(d.Unused2, p + 62, 2);
    return d;
}

bool headerValid(const uint8_t *p, size_t len)
{
    return len >= 4 && getLe32(p) == kMagic;
}

bool decodeSearchReply(const uint8_t *p, size_t len, DeviceInfo *info)
{
    // Needs at least 32 + 64 = 96 bytes; bytes beyond that are ignored. The length test comes
    // first, so the type at offset 4 is read only when present. On false, *info is left untouched.
    if (len < size_t(kHdrSize) + size_t(kDeviceInfoSize) || !headerValid(p, len)
        || getLe32(p + 4) != JUVC_TYPE_SEARCH_ACK)
        return false;
    *info = decodeDeviceInfo(p + kHdrSize);
    return true;
}

int32_t payloadLength(const JUVCHdr &h)
{
    // The subtraction wraps in unsigned arithmetic before the cast: TotalSize 96 gives 64, 32
    // gives 0, and 0 gives -32, which callers treat as header-only.
    return int32_t(h.TotalSize - uint32_t(kHdrSize));
}

uint16_t nextXactSeq()
{
    // fetch_add gives each caller its own value even across connection threads; relaxed order is
    // enough because no other data depends on it. After 65535 the result returns to 0.
    return uint16_t(g_xactSeq.fetch_add(1, std::memory_order_relaxed));
}

uint32_t peekXactSeq()
{
    return g_xactSeq.load(std::memory_order_relaxed);
}

void resetXactSeq(uint32_t value)
{
    g_xactSeq.store(value, std::memory_order_relaxed);
}

namespace {
JUVCHdr baseHdr(uint32_t type)
{
    JUVCHdr h;
    h.Magic = kMagic;
    h.XactType = type;
    h.HdrSize = kHdrSize;
    return h;
}
} // namespace

HdrBytes buildSearchRequest(uint16_t pass)
{
    JUVCHdr h = baseHdr(JUVC_TYPE_SEARCH);
    h.XactSeq = pass;
    h.XactSize = kHdrSize;
    h.TotalSize = kHdrSize;
    return encodeHdr(h);
}

HdrBytes buildUpdateRequest()
{
    JUVCHdr h = baseHdr(JUVC_TYPE_FW_UPDATE);
    h.XactSeq = nextXactSeq();
    h.TotalSize = kHdrSize;
    return encodeHdr(h);
}

HdrBytes buildReset()
{
    JUVCHdr h = baseHdr(JUVC_TYPE_RESET);
    h.XactSeq = nextXactSeq();
    h.TotalSize = kHdrSize;
    return encodeHdr(h);
}

HdrBytes buildFirmwareStart(uint32_t imageSize)
{
    JUVCHdr h = baseHdr(JUVC_TYPE_FW_DATA);
    h.XactSeq = nextXactSeq();
    // TotalSize here is the image size alone, without the header; XactSize and Offset stay 0.
    h.TotalSize = imageSize;
    return encodeHdr(h);
}

HdrBytes buildFirmwareChunkHeader(uint32_t imageSize, uint32_t offset, size_t length)
{
    // Clamped so that XactSize never exceeds kChunkSize. A 40000-byte image goes out as offset 0
    // with XactSize 32768, then offset 32736 with 7264 data bytes and XactSize 7296; TotalSize is
    // 40000 in both.
    if (length > kChunkData)
        length = kChunkData;
    JUVCHdr h = baseHdr(JUVC_TYPE_FW_DATA);
    h.XactSeq = nextXactSeq();
    h.XactSize = uint32_t(kHdrSize + length);
    h.TotalSize = imageSize;
    h.Offset = offset;
    return encodeHdr(h);
}

size_t writeFirmwareChunk(uint8_t *out, uint32_t imageSize, uint32_t offset, const uint8_t *data, size_t length)
{
    // Clamped here as well, since this length also bounds the copy into out. A caller with more
    // data must advance by the returned size minus the header.
    if (length > kChunkData)
        length = kChunkData;
    const HdrBytes hb = buildFirmwareChunkHeader(imageSize, offset, length);
    std::memcpy(out, hb.data(), kHdrSize);
    // With no data the pointer may be null, which memcpy does not allow even for zero bytes.
    if (length)
        std::memcpy(out + kHdrSize, data, length);
    return kHdrSize + length;
}

std::vector<uint8_t> buildFirmwareChunk(uint32_t imageSize, uint32_t offset, const uint8_t *data, size_t length)
{
    // Allocated at full chunk size first, because the writer needs that room, then cut to the
    // bytes written.
    std::vector<uint8_t> msg(kChunkSize);
    msg.resize(writeFirmwareChunk(msg.data(), imageSize, offset, data, length));
    return msg;
}

std::string macText(const uint8_t mac[6])
{
    // Six pairs of digits, five colons and the NUL make 18.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[5], mac[4], mac[3], mac[2], mac[1], mac[0]);
    return buf;
}

std::string fieldText(const char *field, size_t width)
{
    size_t n = 0;
    // The width is tested first, so a field without a NUL is never read past its end.
    while (n < width && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

} // namespace juvc
