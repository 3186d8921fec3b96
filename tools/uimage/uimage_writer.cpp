// Writes a U-Boot legacy image (64-byte big-endian header followed by the data)
// with a deterministic pseudo-random payload. Used at build time to make the
// firmware images carried inside the tool, and by tests to make fixtures.
//
//   qv-uimage-writer --name NAME --size BYTES [--seed N] [--time T] OUT
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void putBe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

int usage()
{
    std::fprintf(stderr, "usage: qv-uimage-writer --name NAME --size BYTES [--seed N] [--time T] OUT\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string name;
    std::string out;
    unsigned long size = 0;
    unsigned long long seed = 1;
    unsigned long time = 1744329600; // fixed, so that builds are reproducible
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--name" && (v = value())) name = v;
        else if (a == "--size" && (v = value())) size = std::strtoul(v, nullptr, 0);
        else if (a == "--seed" && (v = value())) seed = std::strtoull(v, nullptr, 0);
        else if (a == "--time" && (v = value())) time = std::strtoul(v, nullptr, 0);
        else if (!a.empty() && a[0] != '-' && out.empty()) out = a;
        else return usage();
    }
    if (name.empty() || out.empty() || name.size() > 31) return usage();

    std::vector<uint8_t> data(size);
    uint64_t x = seed ? seed : 0x9E3779B97F4A7C15ull;
    for (auto &b : data) { // xorshift64*
        x ^= x >> 12; x ^= x << 25; x ^= x >> 27;
        b = uint8_t((x * 0x2545F4914F6CDD1Dull) >> 56);
    }

    uint8_t hdr[64] = {};
    putBe32(hdr + 0, 0x27051956);                 // magic
    putBe32(hdr + 8, uint32_t(time));             // time stamp
    putBe32(hdr + 12, uint32_t(size));            // data size
    putBe32(hdr + 16, 0);                         // load address
    putBe32(hdr + 20, 0);                         // entry point
    putBe32(hdr + 24, uint32_t(crc32(0L, data.data(), uInt(data.size()))));
    hdr[28] = 5;  // OS: Linux
    hdr[29] = 2;  // architecture: ARM
    hdr[30] = 5;  // type: firmware
    hdr[31] = 0;  // compression: none
    std::memcpy(hdr + 32, name.data(), name.size());
    putBe32(hdr + 4, uint32_t(crc32(0L, hdr, 64)));  // header CRC over the header with this field 0

    FILE *f = std::fopen(out.c_str(), "wb");
    if (!f) { std::perror(out.c_str()); return 1; }
    bool ok = std::fwrite(hdr, 1, 64, f) == 64 && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) { std::fprintf(stderr, "write failed: %s\n", out.c_str()); std::remove(out.c_str()); return 1; }
    return 0;
}
