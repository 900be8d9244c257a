// libpcap capture files: a 24-byte file header whose magic number gives the
// byte order, the timestamp unit and the record header layout, then records
// of a record header and the captured bytes.
#pragma once

#include "pfeframework.h"

#pragma pack(push, 1)
struct PCAP_FILE_HEADER {
    uint32_t magic;
    uint16_t majorVersion;
    uint16_t minorVersion;
    int32_t timeZone;
    uint32_t accuracy;
    uint32_t snapshotLength;
    uint32_t linkType;
};
static_assert(sizeof(PCAP_FILE_HEADER) == 24, "pcap file header is 24 bytes");

// The first 16 bytes of every record header layout.
struct PCAP_RECORD_HEADER {
    uint32_t seconds;
    uint32_t fraction;         // microseconds, or nanoseconds in nanosecond files
    uint32_t capturedLength;   // bytes that follow the record header
    uint32_t originalLength;
};
static_assert(sizeof(PCAP_RECORD_HEADER) == 16, "pcap record header starts with 16 bytes");
#pragma pack(pop)

// The magic numbers a file header starts with.
enum PCAP_MAGIC_NUMBER : uint32_t {
    PCAP_MAGIC = 0xA1B2C3D4,
    PCAP_MAGIC_NANOSECOND = 0xA1B23C4D,
    PCAP_MAGIC_MODIFIED = 0xA1B2CD34,
};

constexpr uint32_t PCAP_LINKTYPE_NULL = 0;
constexpr uint32_t PCAP_LINKTYPE_ETHERNET = 1;
constexpr uint32_t PCAP_LINKTYPE_TOKEN_RING = 6;
constexpr uint32_t PCAP_LINKTYPE_IEEE802_11 = 105;
constexpr uint32_t PCAP_LINKTYPE_IEEE802_11_RADIOTAP = 127;

class CLibpcapFile : public CPFEFileImplT<> {
    PFE_FORMAT_FILE(CLibpcapFile);

    // Record header layouts.
    enum class Variant { None, Standard, Aix, Nanosecond, Bytes20, Modified24, Bytes24, Bytes28 };
    // How the two lengths of a record header are taken.
    enum class LengthOrder { AsStored, Exchanged, ExchangedWhenSmaller };

    CLibpcapFile();

    BVRESULT BuildRecordHeader(const BV_PACKET* packet, void* out, int* outLength, unsigned maxCaptured) override;

    Variant GetVariant() const { return m_variant; }

private:
    // Reads a record header of `length` bytes at the position into
    // m_recordArea and returns its first 16 bytes in host order with the
    // lengths in the file's order: captured first.
    BVRESULT ReadRecordHeader(unsigned length, PCAP_RECORD_HEADER& header);
    bool TestVariant(Variant variant);
    Variant DetectVariant();
    // Fixes the file's link type with the first packet; a packet of
    // another medium is refused.
    BVRESULT AdoptMedium(unsigned medium);
    void FillRecordHeader(const BV_PACKET* packet, uint32_t capturedLength, PCAP_RECORD_HEADER& header) const;

    PCAP_FILE_HEADER m_header;
    unsigned char m_recordArea[28];
    bool m_swapped = false;
    bool m_mediumFixed = false;
    LengthOrder m_lengthOrder = LengthOrder::AsStored;
    Variant m_variant = Variant::None;
};
