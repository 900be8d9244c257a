// Arbitrary bytes as a "merla5/bvcproj" compound file.
#include "../pfm_common/pfm_fuzz.h"
#include "Merla5ProjectFile.h"

// The input is opened as a memory file and probed. Up to 100000 packets are then read, each
// checked against its record, before seeking and skipping. Close and Release run even when Open
// fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char16_t* path = pfmfuzz::MemoryFile(data, size);
    FileBufferIO probe;
    if (probe.Open(path, PFE_OPEN_READ) == BV_OK) {
        CMerla5ProjectFile::Probe(&probe);
        probe.Close();
    }
    auto* file = new CMerla5ProjectFile;
    if (file->Open(path, PFE_MODE_READ) == BV_OK) {
        BV_PACKET* packet = nullptr;
        // The count limit bounds a file whose reads never stop succeeding; i & 1 alternates the
        // second argument.
        for (int i = 0; i < 100000 && file->ReadPacket(&packet, i & 1) == BV_OK; ++i)
            pfmfuzz::CheckPacket(packet);
        file->SeekFirstRecord();
        file->SkipPackets(1, 3);
        CPFEFileInfo* info = nullptr;
        if (file->GetFileInfo(&info) == BV_OK)
            info->Release();
    }
    file->Close();
    file->Release();
    return 0;
}
