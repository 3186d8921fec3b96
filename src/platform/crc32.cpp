#include "platform/crc32.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_CRC32_FOLDING 1
#endif

namespace qv {

namespace {

uint32_t zlibCrc(uint32_t crc, const unsigned char *p, size_t size)
{
    while (size > 0) {
        const size_t n = std::min<size_t>(size, size_t(1) << 30);
        crc = uint32_t(::crc32_z(crc, p, z_size_t(n)));
        p += n;
        size -= n;
    }
    return crc;
}

#ifdef QV_CRC32_FOLDING

#define QV_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

QV_FOLDING_TARGET inline __m128i load(const unsigned char *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// x carried 128 bits further by the constants k, plus the next block.
QV_FOLDING_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next), _mm_clmulepi64_si128(x, k, 0x00));
}

// Folds four 128-bit lanes over the data, then reduces them to 32 bits (Barrett),
// in the bit-reflected domain of zlib's CRC. `crc` comes in and goes out inverted, as
// the register stands inside zlib; `size` is at least 64 and a multiple of 16.
QV_FOLDING_TARGET uint32_t foldedCrc(uint32_t crc, const unsigned char *p, size_t size)
{
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = load(p), x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(crc)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(k1k2));
    p += 64;
    size -= 64;
    while (size >= 64) {
        x1 = fold(x1, k, load(p));
        x2 = fold(x2, k, load(p + 16));
        x3 = fold(x3, k, load(p + 32));
        x4 = fold(x4, k, load(p + 48));
        p += 64;
        size -= 64;
    }

    // Four lanes into one, then the remaining 16-byte blocks into it.
    k = _mm_load_si128(reinterpret_cast<const __m128i *>(k3k4));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    while (size >= 16) {
        x1 = fold(x1, k, load(p));
        p += 16;
        size -= 16;
    }

    // 128 bits to 64, then the Barrett reduction to 32.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
    k = _mm_load_si128(reinterpret_cast<const __m128i *>(poly));
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return uint32_t(_mm_extract_epi32(x1, 1));
}

bool canFold()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

#endif

}  // namespace

uint32_t crc32(uint32_t crc, const void *data, size_t size)
{
    const auto *p = static_cast<const unsigned char *>(data);
#ifdef QV_CRC32_FOLDING
    // Short pieces are not worth the set-up; the tail below 16 bytes goes to zlib.
    if (size >= 256 && canFold()) {
        const size_t folded = size & ~size_t(15);
        crc = ~foldedCrc(~crc, p, folded);
        p += folded;
        size -= folded;
    }
#endif
    return zlibCrc(crc, p, size);
}

}  // namespace qv
