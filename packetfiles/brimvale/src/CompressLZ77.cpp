/*
 * Implements the LZ77 coder for block images. Compress finds earlier matches through hash chains
 * keyed on two bytes and writes literal or match codes through BitWriter. It gives up once the
 * output is as long as the input. Decompress reads the same codes back through BitReader into a
 * buffer the caller sizes. m_heads and m_chain are rebuilt on every Compress call, so no state
 * carries from one chunk to the next.
 */
#include "CompressLZ77.h"

#include <algorithm>

namespace {

// Bits needed for an offset below `p`.
unsigned PositionBits(size_t p)
{
    // Smallest b with 2^b >= p, enough for any offset below p: p = 5 gives 3 bits, while p = 1 and
    // p = 0 give 0.
    unsigned bits = 0;
    while ((size_t{1} << bits) < p)
        ++bits;
    return bits;
}

class BitWriter {
public:
    BitWriter(std::vector<unsigned char>& out, size_t limit) : m_out(out), m_limit(limit) { m_out.clear(); }
    void Put(uint32_t value, unsigned bits)
    {
        // Bits go most significant first, filling each byte from its top bit; a zero byte is
        // appended when the last one is full.
        while (bits--) {
            if (m_bit == 0) {
                m_out.push_back(0);
                m_bit = 8;
            }
            --m_bit;
            if ((value >> bits) & 1)
                m_out.back() |= static_cast<unsigned char>(1u << m_bit);
        }
    }
    // Reaching the limit means the output is no smaller than the input.
    bool Full() const { return m_out.size() >= m_limit; }

private:
    std::vector<unsigned char>& m_out;
    size_t m_limit;
    unsigned m_bit = 0;  // free bits in the last byte
};

class BitReader {
public:
    BitReader(const unsigned char* in, size_t length) : m_in(in), m_bits(length * 8) {}
    bool Get(unsigned bits, uint32_t* value)
    {
        // m_next never passes m_bits, so the difference is the bits left.
        if (m_bits - m_next < bits)
            return false;
        uint32_t v = 0;
        for (unsigned i = 0; i < bits; ++i, ++m_next)
            v = (v << 1) | ((m_in[m_next / 8] >> (7 - m_next % 8)) & 1u);
        *value = v;
        return true;
    }

private:
    const unsigned char* m_in;
    size_t m_bits;
    size_t m_next = 0;
};

constexpr unsigned kMaxLengthBits = 16;  // a match is at most 65,536 bytes

} // namespace

int CCompressLZ77::Compress(const unsigned char* in, size_t length, std::vector<unsigned char>& out)
{
    if (length > kMaxChunk)
        return -1;
    m_heads.assign(0x10000, -1);
    m_chain.assign(length, -1);
    BitWriter bits(out, length);
    size_t p = 0;
    while (p < length && !bits.Full()) {
        size_t bestLength = 0;
        size_t bestSource = 0;
        const size_t left = length - p;
        if (left >= 2) {
            const unsigned key = in[p] * 256u + in[p + 1];
            for (int32_t e = m_heads[key]; e >= 0; e = m_chain[e]) {
                // A match may not run past p, so all its source bytes are already coded; n starts
                // at 2 because every chain entry shares the key's two bytes.
                const size_t limit = std::min(p - static_cast<size_t>(e), left);
                if (limit < 2)
                    continue;
                size_t n = 2;
                while (n < limit && in[e + n] == in[p + n])
                    ++n;
                if (n > bestLength) {
                    bestLength = n;
                    bestSource = static_cast<size_t>(e);
                }
            }
        }
        const size_t step = bestLength >= 2 ? bestLength : 1;
        if (bestLength >= 2) {
            // Length 6 gives m = 5 and k = 2, written as 1, 11, 0, 01; Decompress rebuilds 4 + 1 +
            // 1 = 6.
            const uint32_t m = static_cast<uint32_t>(bestLength - 1);
            unsigned k = 0;
            while ((m >> (k + 1)) != 0)
                ++k;
            bits.Put(1, 1);
            bits.Put((1u << k) - 1, k);
            bits.Put(0, 1);
            bits.Put(m & ((1u << k) - 1), k);
            bits.Put(static_cast<uint32_t>(bestSource), PositionBits(p));
        } else {
            bits.Put(0, 1);
            bits.Put(in[p], 8);
        }
        // Chain every coded position; a run of equal bytes keeps one entry
        // (its start) so that walking the chain stays short.
        for (size_t q = p; q < p + step && q + 1 < length; ++q) {
            if (q > 0 && in[q] == in[q - 1] && in[q + 1] == in[q])
                continue;
            const unsigned key = in[q] * 256u + in[q + 1];
            m_chain[q] = m_heads[key];
            m_heads[key] = static_cast<int32_t>(q);
        }
        p += step;
    }
    // An empty chunk also returns 0, since the writer counts as full at a limit of 0.
    if (p < length || bits.Full())
        return 0;
    return static_cast<int>(out.size());
}

bool CCompressLZ77::Decompress(const unsigned char* in, size_t length, unsigned char* out, size_t outLength)
{
    if (outLength > kMaxChunk)
        return false;
    BitReader bits(in, length);
    size_t p = 0;
    while (p < outLength) {
        uint32_t flag = 0;
        if (!bits.Get(1, &flag))
            return false;
        if (flag == 0) {
            uint32_t byte = 0;
            if (!bits.Get(8, &byte))
                return false;
            out[p++] = static_cast<unsigned char>(byte);
            continue;
        }
        unsigned k = 0;
        // Counts one-bits up to the zero; more than 16 cannot come from Compress and is refused.
        for (uint32_t one = 1; one;) {
            if (!bits.Get(1, &one))
                return false;
            if (one && ++k > kMaxLengthBits)
                return false;
        }
        uint32_t v = 0;
        uint32_t source = 0;
        if (!bits.Get(k, &v) || !bits.Get(PositionBits(p), &source))
            return false;
        const size_t matchLength = (size_t{1} << k) + v + 1;
        // The source must already be decoded and the match must end inside outLength; the
        // byte-by-byte copy reads only bytes written before.
        if (source >= p || matchLength > outLength - p)
            return false;
        for (size_t i = 0; i < matchLength; ++i)
            out[p + i] = out[source + i];
        p += matchLength;
    }
    return true;
}
