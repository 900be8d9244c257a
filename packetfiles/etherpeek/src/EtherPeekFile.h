// EtherPeek packet files: version 7 (a fixed big-endian header and records
// timed in microseconds since 1904) is read; version 9 (XML sections, then
// tagged records timed in nanoseconds since 1601) is read and written.
#pragma once

#include "pfeframework.h"

#include <string>

extern const BVPFE_FORMAT_DESCRIPTOR g_etherPeek7Format;
extern const BVPFE_FORMAT_DESCRIPTOR g_etherPeek9Format;

constexpr unsigned PEEK7_HEADER_LENGTH = 50;
constexpr unsigned PEEK7_RECORD_HEADER_LENGTH = 16;
// Seconds from 1904-01-01 00:00 UTC, the format's epoch, to 1970.
constexpr uint64_t PEEK7_EPOCH_SECONDS = 2082844800ull;

// The version 7 file header, in host order.
struct PEEK7_FILE_HEADER {
    uint8_t version;
    uint32_t fileLength;
    uint32_t packetCount;
    uint32_t captureDate;
    uint32_t startTime;
    uint32_t stopTime;
    uint32_t mediaType;
    uint32_t physicalMedium;
    uint32_t reserved[3];

    void Parse(const unsigned char* bytes);
    bool IsValid() const;
};

class CEtherPeek7File : public CPFEFileImplT<> {
    PFE_FORMAT_FILE(CEtherPeek7File);

private:
    void AddFileInfo(CPFEFileInfoImpl& info) override;

    PEEK7_FILE_HEADER m_header{};
};

// What the sections of a version 9 file say.
struct PEEK9_SESSION {
    uint32_t fileVersion = 0;
    uint32_t mediaType = 0;
    uint32_t mediaSubType = 0;
    uint32_t packetCount = 0;
    uint64_t firstRecord = 0;  // offset of the first record
};

constexpr uint32_t PEEK9_VERSION = 9;
// Seconds from 1601-01-01 00:00 UTC, the format's epoch, to 1970.
constexpr uint64_t PEEK9_EPOCH_SECONDS = 11644473600ull;
// The session text keeps its length only while the count has 8 digits.
constexpr uint32_t PEEK9_MAX_PACKETS = 99999999;

// The three sections of a new file: version, session (with `packetCount`
// and the local time `now`) and the start of the packet section.
std::string PEEK9_BuildSections(uint32_t packetCount, time_t now);

class CEtherPeek9File : public CPFEFileImplT<> {
    PFE_FORMAT_FILE(CEtherPeek9File);

private:
    void AddFileInfo(CPFEFileInfoImpl& info) override;
    BVRESULT WriteSections();

    PEEK9_SESSION m_session;
};
