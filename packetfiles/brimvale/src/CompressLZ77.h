// Block compression of the native packet file: an LZ77 bit stream over
// chunks of at most 64 KiB. Literals are a 0 bit and the byte; matches are a
// 1 bit, a length code (k one-bits, a zero-bit, k bits) and the absolute
// source offset in ceil(log2 p) bits, p being the bytes already coded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CCompress {
public:
    virtual ~CCompress() = default;
    // Bytes written to `out` when smaller than the input, 0 when the chunk
    // does not shrink, -1 for more than kMaxChunk bytes.
    virtual int Compress(const unsigned char* in, size_t length, std::vector<unsigned char>& out) = 0;
    // Decodes exactly `outLength` bytes into `out`; false when the stream is
    // damaged (a position or length outside the chunk, too few bits).
    virtual bool Decompress(const unsigned char* in, size_t length, unsigned char* out, size_t outLength) = 0;
};

class CCompressLZ77 : public CCompress {
public:
    static constexpr size_t kMaxChunk = 65536;

    int Compress(const unsigned char* in, size_t length, std::vector<unsigned char>& out) override;
    bool Decompress(const unsigned char* in, size_t length, unsigned char* out, size_t outLength) override;

private:
    std::vector<int32_t> m_heads;  // newest position per two-byte key, -1 none
    std::vector<int32_t> m_chain;  // previous position with the same key
};
