// The frame check sequence of every decoded frame: the CRC-32 of IEEE 802.3
// over the whole frame. Where the processor multiplies without carries, the
// frame is folded 64 bytes at a time (the folding constants are those of the
// reflected polynomial 0x04C11DB7); the bytes that remain, and frames on
// other processors, go through zlib.
#include "PDEScript.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#define PDE_CRC_FOLDING 1
#endif

namespace {

// zlib's CRC of `length` bytes after a CRC `crc` of what came before.
uint32_t CrcTable(uint32_t crc, const unsigned char* bytes, size_t length)
{
    while (length > 0) {
        const uInt part = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, bytes, part));
        bytes += part;
        length -= part;
    }
    return crc;
}

#ifdef PDE_CRC_FOLDING

#define PDE_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

PDE_FOLDING_TARGET inline __m128i Load(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// `x` carried 128 bits further (by the constants `k`) onto `next`.
PDE_FOLDING_TARGET inline __m128i FoldOnto(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The CRC register (not complemented) after folding the first
// `length & ~15` bytes, length at least 64, from the register `crc`.
PDE_FOLDING_TARGET uint32_t Fold(uint32_t crc, const unsigned char* bytes, size_t length)
{
    const __m128i k1k2 = _mm_set_epi64x(0x00000001c6e41596, 0x0000000154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00000000ccaa009e, 0x00000001751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0000000163cd6124);
    const __m128i poly = _mm_set_epi64x(0x00000001f7011641, 0x00000001db710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x1 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(bytes + 16);
    __m128i x3 = Load(bytes + 32);
    __m128i x4 = Load(bytes + 48);
    bytes += 64;
    length -= 64;
    for (; length >= 64; bytes += 64, length -= 64) {
        x1 = FoldOnto(x1, k1k2, Load(bytes));
        x2 = FoldOnto(x2, k1k2, Load(bytes + 16));
        x3 = FoldOnto(x3, k1k2, Load(bytes + 32));
        x4 = FoldOnto(x4, k1k2, Load(bytes + 48));
    }
    x1 = FoldOnto(x1, k3k4, x2);
    x1 = FoldOnto(x1, k3k4, x3);
    x1 = FoldOnto(x1, k3k4, x4);
    for (; length >= 16; bytes += 16, length -= 16)
        x1 = FoldOnto(x1, k3k4, Load(bytes));

    // 128 bits to 64, then to 32, then the Barrett reduction.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), _mm_srli_si128(x1, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool CanFold()
{
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}

#endif

} // namespace

uint32_t Crc32Fcs(size_t length, const unsigned char* bytes)
{
    uint32_t crc = 0;
#ifdef PDE_CRC_FOLDING
    if (length >= 64 && CanFold()) {
        const size_t folded = length & ~size_t(15);
        crc = ~Fold(0xFFFFFFFFu, bytes, folded);
        bytes += folded;
        length -= folded;
    }
#endif
    crc = CrcTable(crc, bytes, length);
    return (crc >> 24) | ((crc >> 8) & 0xFF00) | ((crc << 8) & 0xFF0000) | (crc << 24);
}
