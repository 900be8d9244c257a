// Network Monitor capture files: a 64-byte header with the capture start
// in local time, records reached through a frame table of their offsets
// that the writer appends when it closes. Version 1.x ("RTSS") is read,
// version 2.x ("GMBU") is read and written (as 2.0).
#pragma once

#include "pfeframework.h"

#include <vector>

constexpr unsigned NETMON_HEADER_LENGTH = 64;
constexpr unsigned NETMON_RECORD1_HEADER_LENGTH = 8;
constexpr unsigned NETMON_RECORD2_HEADER_LENGTH = 16;
// Behind an IEEE 802.11 frame of version 2.1 and later files, its medium
// code; such a frame starts with a pseudo-header of this length.
constexpr unsigned NETMON_WLAN_PSEUDO_HEADER = 32;

struct NETMON_HEADER {
    unsigned char bytes[NETMON_HEADER_LENGTH] = {};

    // 1 or 2, the version the magic and major version give; 0 for neither.
    int Version() const;
    unsigned MinorVersion() const { return bytes[4]; }
    uint32_t FrameTableOffset() const;
    uint32_t FrameTableLength() const;
    // The capture start (local date and time) in microseconds since 1970.
    uint64_t StartTime() const;
    // A new 2.0 header for a capture starting at `start`.
    static NETMON_HEADER Build(uint64_t start, uint32_t tableOffset, uint32_t tableLength);
};

class CNetMonPktFile : public CPFEFileImplT<> {
    PFE_FORMAT_FILE(CNetMonPktFile);

private:
    void AddFileInfo(CPFEFileInfoImpl& info) override;
    BVRESULT ReadFrameTable();
    // The medium code behind a frame's data, or 0 when the file has none.
    unsigned FrameTrailer(uint32_t captured);

    NETMON_HEADER m_header;
    int m_version = 2;
    uint64_t m_startTime = 0;
    bool m_started = false;
    std::vector<uint32_t> m_frameTable;
};
