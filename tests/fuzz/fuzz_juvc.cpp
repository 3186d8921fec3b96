// Discovery datagrams and JUVC headers from anyone on the network.
#include "core/protocol/juvc.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The receiver reads into a zero-filled 256-byte buffer.
    uint8_t buf[256] = {};
    const size_t n = size < sizeof buf ? size : sizeof buf;
    std::memcpy(buf, data, n);
    juvc::DeviceInfo info;
    if (juvc::decodeSearchReply(buf, n, &info)) {
        // Everything a listed unit shows.
        const QString text = qv::deviceName(info) + qv::deviceVersion(info) + qv::deviceMacText(info)
                             + qv::deviceRoleText(info);
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u < 0x20 || u == 0x7F)
                __builtin_trap();  // a control character would reach a terminal
        }
        // Encoding what was decoded gives the same bytes back.
        const juvc::DeviceInfoBytes again = juvc::encodeDeviceInfo(info);
        if (std::memcmp(again.data(), buf + juvc::kHdrSize, juvc::kDeviceInfoSize) != 0)
            __builtin_trap();
    }
    if (size >= juvc::kHdrSize) {
        const juvc::JUVCHdr h = juvc::decodeHdr(data);
        const juvc::HdrBytes back = juvc::encodeHdr(h);
        if (std::memcmp(back.data(), data, juvc::kHdrSize) != 0)
            __builtin_trap();  // the header codec loses or invents bytes
        (void)juvc::payloadLength(h);
    }
    return 0;
}
