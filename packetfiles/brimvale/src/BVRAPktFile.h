// "bvra": the routine-analysis capture file. A 42-byte header scrambled
// with the format's signature text, then records of an 18-byte header and
// the frame data.
#pragma once

#include "pfeframework.h"

#pragma pack(push, 1)
struct BVRA_FILE_HEADER {
    char signature[38];          // signature text and its NUL
    uint16_t one;                // 1
    uint16_t zero;               // 0
};
static_assert(sizeof(BVRA_FILE_HEADER) == 42, "bvra header is 42 bytes");

struct BVRA_RECORD_HEADER {
    uint16_t storedLength;       // data bytes that follow
    uint16_t originalLength;
    uint16_t medium;             // BV_PACKET_MEDIUM, low nibble
    uint32_t flags;
    uint64_t timestamp;          // microseconds since 1970 UTC
};
static_assert(sizeof(BVRA_RECORD_HEADER) == 18, "bvra record header is 18 bytes");
#pragma pack(pop)

class BVRAPktFile : public CPFEFileImplT<> {
    PFE_FORMAT_FILE(BVRAPktFile);

    // The signature text, also the scrambling key (37 characters).
    static constexpr char kSignature[] = "brimvale routine analysis packet file";
    static constexpr unsigned kKeyLength = sizeof(kSignature) - 1;
    static constexpr unsigned kMaxStoredLength = 2048;

    // XORs the header bytes with the key, cyclically; its own inverse.
    static void Scramble(unsigned char* bytes, unsigned length);
    static BVRA_FILE_HEADER PlainHeader();

private:
    static bool IsValid(const BVRA_FILE_HEADER& plain);
};
