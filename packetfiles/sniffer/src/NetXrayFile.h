// NetXRay and Windows Sniffer version 2 capture files: a 128-byte header,
// then records of a 40-byte header and the captured bytes. Records are
// timed in ticks whose rate the header selects; this writer stores
// microseconds. A capture may have wrapped round inside the file.
#pragma once

#include "pfeframework.h"

constexpr unsigned NETXRAY_HEADER_LENGTH = 128;
constexpr unsigned NETXRAY_RECORD_HEADER_LENGTH = 40;

// Offsets of the header fields.
enum NETXRAY_OFFSET : unsigned {
    NETXRAY_OFFSET_VERSION = 4,
    NETXRAY_OFFSET_START_TIME = 12,
    NETXRAY_OFFSET_PACKET_COUNT = 16,
    NETXRAY_OFFSET_FIRST_RECORD = 24,
    NETXRAY_OFFSET_END = 28,
    NETXRAY_OFFSET_NETWORK = 44,
    NETXRAY_OFFSET_NETWORK_VARIANT = 45,
    NETXRAY_OFFSET_TIME_UNIT = 48,
    NETXRAY_OFFSET_START_TICKS = 52,
    NETXRAY_OFFSET_TICK_RATE = 76,
    NETXRAY_OFFSET_CAPTURE_TYPE = 84,
};

// The header fields the reader and writer use.
struct NETXRAY_HEADER {
    unsigned char bytes[NETXRAY_HEADER_LENGTH] = {};

    uint32_t Get32(unsigned offset) const;
    void Set32(unsigned offset, uint32_t value);
    bool IsValid() const;
    // Ticks per second of the record timestamps (1 when nothing fits).
    uint64_t TickRate() const;
    uint8_t Medium() const;
    uint64_t StartTicks() const;
};

class CNetXrayFile : public CPFEFileImplT<> {
    PFE_FORMAT_FILE(CNetXrayFile);

    // The timestamp of a record of `ticks`, in microseconds since 1970.
    static uint64_t TicksToMicroseconds(const NETXRAY_HEADER& header, uint64_t ticks);

private:
    void AddFileInfo(CPFEFileInfoImpl& info) override;

    NETXRAY_HEADER m_header;
    unsigned char m_recordHeader[NETXRAY_RECORD_HEADER_LENGTH] = {};
    bool m_firstPacket = false;
    uint64_t m_startSecond = 0;   // whole second of the first packet written
    uint64_t m_afterHeader = NETXRAY_HEADER_LENGTH;
    bool m_wrapped = false;
};
