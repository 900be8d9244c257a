// Novell LANalyzer trace files: little-endian records of a type, a length
// and data. A 3,018-byte block of header records (summary with the capture
// date, packet count, index) comes first; every record after it holds one
// packet, stamped in half microseconds since local midnight of the
// capture's start date.
#pragma once

#include "pfeframework.h"

#include <ctime>

#pragma pack(push, 1)
struct LANALYZER_PACKET_HEADER {
    uint16_t recordType;
    uint16_t recordLength;    // bytes behind these four: 32 + captured
    uint16_t channel;
    uint16_t errors;
    uint16_t originalLength;  // counts the frame check sequence
    uint16_t capturedLength;
    uint16_t time[3];         // half microseconds, low word first
    uint32_t recordNumber;
    uint16_t previousLength;  // record length of the previous packet record
    unsigned char reserved[12];
};
static_assert(sizeof(LANALYZER_PACKET_HEADER) == 36, "LANalyzer packet record header is 36 bytes");
#pragma pack(pop)

class CNovell : public CPFEFileImplT<> {
    PFE_FORMAT_FILE(CNovell);

    static constexpr unsigned kHeaderBlockLength = 3018;

    CNovell();

private:
    void AddFileInfo(CPFEFileInfoImpl& info) override;
    // Fills the summary, count and board type from what was written.
    void CompleteHeaderBlock();

    unsigned char m_block[kHeaderBlockLength];
    // Local midnight of the start date (seconds since 1970); -1 when the
    // summary holds no valid date.
    time_t m_startMidnight = -1;
    uint64_t m_firstTimestamp = 0;
    uint64_t m_lastTimestamp = 0;
    uint16_t m_previousLength = 0;
    unsigned m_lastMedium = BV_PACKET_MEDIUM_ETHERNET;
};
