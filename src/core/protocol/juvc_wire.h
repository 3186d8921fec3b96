#pragma once
// JUVC wire records: the 32-byte header every message begins with, the 64-byte unit
// description, the message types and the builders of the tool's messages.
// Plain C++ (no Qt), so that the unit simulator speaks exactly the same bytes.
//
// Every multi-byte field is little-endian on the wire; encode/decode below write and
// read the bytes explicitly, so the code does not depend on the host's byte order.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace juvc {

constexpr uint32_t kMagic = 0x4A555643;   // on the wire: 43 56 55 4A ("CVUJ")
constexpr size_t kHdrSize = 32;
constexpr size_t kDeviceInfoSize = 64;
constexpr size_t kChunkData = 32736;      // 0x7FE0 data bytes in a full chunk
constexpr size_t kChunkSize = kHdrSize + kChunkData;  // 32 768
constexpr uint16_t kUdpPort = 55550;

enum XactType : uint32_t {
    JUVC_TYPE_SEARCH_ACK = 1,
    JUVC_TYPE_FW_DATA = 2,
    JUVC_TYPE_BURN_PROGRESS = 3,
    JUVC_TYPE_FW_CHECK = 4,
    JUVC_TYPE_SEARCH = 5,
    JUVC_TYPE_FW_UPDATE = 6,
    JUVC_TYPE_PROGRESS = 7,
    JUVC_TYPE_RESET = 8,
    JUVC_TYPE_MAC_BURN_READY = 10,
    JUVC_TYPE_MAC_BURN_FINSH = 11,
};

struct JUVCHdr {
    uint32_t Magic = 0;
    uint32_t XactType = 0;
    uint16_t XactSeq = 0;
    uint16_t HdrSize = 0;
    uint32_t XactSize = 0;
    uint32_t TotalSize = 0;
    uint32_t Offset = 0;
    uint32_t Status = 0;
    uint32_t Reserved = 0;
};

// Unit description; the fields the tool does not read are kept as raw bytes.
struct DeviceInfo {
    uint8_t Unused0[4] = {};
    uint8_t Mac[6] = {};        // last octet first
    uint16_t TcpPort = 0;       // little-endian on the wire like every other field
    uint8_t Unused1[4] = {};
    char Text[12] = {};         // NUL-terminated UTF-8, not interpreted
    char Version[16] = {};      // NUL-terminated UTF-8
    char Name[16] = {};         // NUL-terminated UTF-8
    uint16_t Rol = 0;           // 0 = Receiver, anything else = Transmitter
    uint8_t Unused2[2] = {};
};

using HdrBytes = std::array<uint8_t, kHdrSize>;
using DeviceInfoBytes = std::array<uint8_t, kDeviceInfoSize>;

void putLe16(uint8_t *p, uint16_t v);
void putLe32(uint8_t *p, uint32_t v);
uint16_t getLe16(const uint8_t *p);
uint32_t getLe32(const uint8_t *p);

HdrBytes encodeHdr(const JUVCHdr &h);
// Decodes 32 bytes; the caller guarantees they are there.
JUVCHdr decodeHdr(const uint8_t *p);
DeviceInfoBytes encodeDeviceInfo(const DeviceInfo &d);
// Decodes 64 bytes; the caller guarantees they are there.
DeviceInfo decodeDeviceInfo(const uint8_t *p);

// Header check: the first four bytes read as a little-endian value equal kMagic.
bool headerValid(const uint8_t *p, size_t len);
// A datagram that is a search reply: a valid header of type JUVC_TYPE_SEARCH_ACK and
// room for the DeviceInfo after it, which goes to *info. A shorter reply carries no
// unit (listing it would show an empty unit and take its TCP port as 0).
bool decodeSearchReply(const uint8_t *p, size_t len, DeviceInfo *info);
// Payload length: TotalSize - 32 taken as a signed 32-bit number; > 0 means a payload.
int32_t payloadLength(const JUVCHdr &h);

// The tool-wide XactSeq counter: starts at 0, shared by all connections and all TCP
// message kinds; each message takes the low 16 bits of the value, then increments it.
uint16_t nextXactSeq();
uint32_t peekXactSeq();
void resetXactSeq(uint32_t value = 0);

// Builders, each a zero-filled header with Magic and the listed fields set.
HdrBytes buildSearchRequest(uint16_t pass);
HdrBytes buildUpdateRequest();
HdrBytes buildReset();
HdrBytes buildFirmwareStart(uint32_t imageSize);
// The header of a chunk carrying `length` (<= kChunkData) data bytes at `offset`; it
// takes the next XactSeq. The data follow it on the wire as they are.
HdrBytes buildFirmwareChunkHeader(uint32_t imageSize, uint32_t offset, size_t length);
// Header plus `length` (<= kChunkData) bytes of data.
// The same into `out` (room for kChunkSize bytes); the message length.
size_t writeFirmwareChunk(uint8_t *out, uint32_t imageSize, uint32_t offset, const uint8_t *data, size_t length);
std::vector<uint8_t> buildFirmwareChunk(uint32_t imageSize, uint32_t offset, const uint8_t *data, size_t length);

// The six MAC octets printed last first, "%02X:..." (e.g. 06:05:04:03:02:01).
std::string macText(const uint8_t mac[6]);
// A fixed-width text field up to its first NUL (or the whole field when it has none).
std::string fieldText(const char *field, size_t width);

} // namespace juvc
