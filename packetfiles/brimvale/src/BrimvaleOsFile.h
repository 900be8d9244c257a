// Direct file access for the formats that do not go through the buffered
// file: positioned reads and writes on a descriptor, the skip loop, the
// version 1 packet record and the base class they share.
#pragma once

#include "bvnpl.h"
#include "bvpre.h"
#include "pfeframework.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brimvale {

// Opens a regular file; -1 when it cannot be opened or is not one.
int OpenRegularFile(const char16_t* path, int flags);
uint64_t FileSizeOf(int fd);
// The whole range, or false.
bool ReadAt(int fd, uint64_t offset, void* out, size_t length);
bool WriteAt(int fd, uint64_t offset, const void* data, size_t length);

// Reads `count` packets with recognition and keeps a copy of each in
// `into`; DOM_E_INVALIDARG for a zero `reserved` or `count`.
template <class File>
BVRESULT SkipPackets(File& file, CBVPacketBuffer& into, int reserved, unsigned count)
{
    if (reserved == 0 || count == 0)
        return DOM_E_INVALIDARG;
    for (unsigned i = 0; i < count; ++i) {
        BV_PACKET* packet = nullptr;
        const BVRESULT result = file.ReadPacket(&packet, 1);
        if (result != BV_OK)
            return result;
        into.AddPacket(packet, 0, 0);
    }
    return BV_OK;
}

// Of a version 1 packet record (the native file's; the project file's has
// the same layout with its length and flags in use): where its data starts,
// behind the header and its items, and the packet fields it gives.
template <class Record>
size_t V1DataStart(const Record& record)
{
    return sizeof(record) + 4 * size_t{(record.items & 0x0Fu) + (record.moreItems & 0x0Fu)};
}

template <class Record>
void TakeV1Fields(BV_PACKET* packet, const Record& record)
{
    packet->capturedLength = record.capturedLength;
    packet->originalLength = record.originalLength;
    packet->medium = BV_PACKET_MEDIUM_ETHERNET;
    packet->adapterIndex = static_cast<uint8_t>(record.moreItems >> 4);
    packet->packetNumber = record.packetNumber;
    packet->timestamp = record.timestamp;
    packet->reserved = static_cast<uint16_t>(record.items >> 4);
}

} // namespace brimvale

// The base of a format that keeps its own descriptor and builds whole packets
// itself: the buffered file's settings and raw writes do not apply to it, its
// position counts the bytes of the packets read, a skip reads packets on.
class CBrimvaleDirectFile : public CPFEBaseFileImplT<> {
public:
    CBrimvaleDirectFile();
    ~CBrimvaleDirectFile() override;

    BVRESULT SkipPackets(int reserved, unsigned count) override
    {
        return brimvale::SkipPackets(*this, m_skipBuffer, reserved, count);
    }
    BVRESULT GetPosition(unsigned long long* out) override { return Store(out, m_readBytes); }
    BVRESULT GetSize(unsigned long long* out) override { return Store(out, brimvale::FileSizeOf(m_fd)); }
    BVRESULT SetReadBuffer(unsigned, int) override { return BV_OK; }
    BVRESULT SetWriteBuffer(unsigned) override { return BV_OK; }
    BVRESULT GetBufferSize(unsigned long long* out) override { return Store(out, 0); }
    BVRESULT GetBufferCounter(unsigned long long* out) override { return Store(out, 0); }
    BVRESULT GetRecordHeader(const BV_PACKET*, void*, int*, unsigned) override { return BV_OK; }
    BVRESULT WriteRaw(const void*, unsigned) override { return BV_OK; }

protected:
    int m_fd = -1;
    uint64_t m_readBytes = 0;  // bytes of the packets read since the first
    std::vector<unsigned char> m_output;
    CBVPacketBuffer m_skipBuffer;
    BVPRE_RECOGNISING_CONTEXT* m_context = nullptr;
};
