// NetXRay and Windows Sniffer version 2 capture files: a 128-byte header,
// then records of a 40-byte header and the captured bytes. Records are
// timed in ticks whose rate the header selects; this writer stores
// microseconds. A capture may have wrapped round inside the file.
#pragma once

#include "pfeframework.h"

extern const BVPFE_FORMAT_DESCRIPTOR g_netXrayFormat;

constexpr unsigned NETXRAY_HEADER_LENGTH = 128;
constexpr unsigned NETXRAY_RECORD_HEADER_LENGTH = 40;

// Header offsets.
constexpr unsigned NETXRAY_OFFSET_VERSION = 4;
constexpr unsigned NETXRAY_OFFSET_START_TIME = 12;
constexpr unsigned NETXRAY_OFFSET_PACKET_COUNT = 16;
constexpr unsigned NETXRAY_OFFSET_FIRST_RECORD = 24;
constexpr unsigned NETXRAY_OFFSET_END = 28;
constexpr unsigned NETXRAY_OFFSET_NETWORK = 44;
constexpr unsigned NETXRAY_OFFSET_NETWORK_VARIANT = 45;
constexpr unsigned NETXRAY_OFFSET_TIME_UNIT = 48;
constexpr unsigned NETXRAY_OFFSET_START_TICKS = 52;
constexpr unsigned NETXRAY_OFFSET_TICK_RATE = 76;
constexpr unsigned NETXRAY_OFFSET_CAPTURE_TYPE = 84;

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
public:
    ~CNetXrayFile() override;

    static int Probe(FileBufferIO* file);

    BVRESULT Open(const char16_t* path, int mode) override;
    BVRESULT Close() override;
    BVRESULT WritePacket(const BV_PACKET* packet, int limit) override;
    BVRESULT SeekFirstRecord() override;
    BVRESULT GetFileInfo(CPFEFileInfo** out) override;
    const BVPFE_FORMAT_DESCRIPTOR* GetFormatDescriptor() override;
    BVRESULT ReadRecord(int mode, CBVPacketBuffer* buffer, unsigned short reserve) override;

    // The timestamp of a record of `ticks`, in microseconds since 1970.
    static uint64_t TicksToMicroseconds(const NETXRAY_HEADER& header, uint64_t ticks);

private:
    NETXRAY_HEADER m_header;
    unsigned char m_recordHeader[NETXRAY_RECORD_HEADER_LENGTH] = {};
    bool m_firstPacket = false;
    uint64_t m_startSecond = 0;   // whole second of the first packet written
    uint64_t m_afterHeader = NETXRAY_HEADER_LENGTH;
    bool m_wrapped = false;
};
