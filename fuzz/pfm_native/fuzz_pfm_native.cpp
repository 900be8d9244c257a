// Arbitrary bytes as a "merla5/pkt" file: read to the end, searched, and
// continued by a writer; and as one LZ77 chunk.
#include "../pfm_common/pfm_fuzz.h"
#include "Merla5PktFile.h"

#include <cstring>

namespace {

void ReadEverything(CMerla5PktFile* file)
{
    BV_PACKET* packet = nullptr;
    for (int i = 0; i < 100000 && file->ReadPacket(&packet, i & 1) == BV_OK; ++i)
        pfmfuzz::CheckPacket(packet);
    file->SeekFirstRecord();
    file->SkipPackets(1, 3);
    file->Rewind(3, 2);
    file->Rewind(1, 0);
    file->Rewind(2, 1000);
    CPFEFileInfo* info = nullptr;
    if (file->GetFileInfo(&info) == BV_OK)
        info->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 4) {
        uint32_t length = 0;
        std::memcpy(&length, data, sizeof(length));
        std::vector<unsigned char> out(length % (CCompressLZ77::kMaxChunk + 1));
        CCompressLZ77().Decompress(data + 4, size - 4, out.data(), out.size());
    }
    const char16_t* path = pfmfuzz::MemoryFile(data, size);
    FileBufferIO probe;
    if (probe.Open(path, PFE_OPEN_READ) == BV_OK) {
        CMerla5PktFile::Probe(&probe);
        probe.Close();
    }
    auto* file = new CMerla5PktFile;
    if (file->Open(path, PFE_MODE_READ) == BV_OK)
        ReadEverything(file);
    // Writing on where the file stopped, then reading what is there.
    if (size <= 65536 && file->Open(path, PFE_MODE_CREATE | 4) == BV_OK) {
        const unsigned char frame[60] = {1, 2, 3};
        for (int i = 0; i < 3; ++i)
            file->WritePacketData(frame, sizeof(frame), sizeof(frame), BV_PACKET_MEDIUM_ETHERNET, 5000 + i, PFE_NO_LIMIT);
        ReadEverything(file);
    }
    file->Close();
    file->Release();
    return 0;
}
