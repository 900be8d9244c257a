// Shared by the format fuzzers: the input becomes a file in memory that a
// format's file class opens, reads to its end (with and without
// recognition), repositions and searches; every packet it hands out must
// lie within its record.
#pragma once

#include "pfeframework.h"

#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace pfmfuzz {

// The path of a memory file holding `data`.
inline const char16_t* MemoryFile(const uint8_t* data, size_t size)
{
    static int fd = memfd_create("pfm_fuzz", 0);
    static std::u16string path = bvtext::FromUtf8("/proc/self/fd/" + std::to_string(fd));
    if (fd < 0 || ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
    return path.c_str();
}

inline void CheckPacket(const BV_PACKET* packet)
{
    const size_t used = packet->GetLayerListOffset() + BV_PACKET::kLayerItemLength * packet->layerCount;
    if (packet->recordLength != 0xFFFF && used > packet->recordLength)
        __builtin_trap();
    volatile unsigned sum = 0;
    const unsigned char* bytes = packet->GetData();
    for (unsigned i = 0; i < packet->capturedLength; ++i)
        sum = sum + bytes[i];
}

inline void ReadEverything(CPFEFileImplT<>* file, const char16_t* path, size_t size)
{
    if (file->Open(path, PFE_MODE_READ) == BV_OK) {
        BV_PACKET* packet = nullptr;
        for (int i = 0; i < 100000 && file->ReadPacket(&packet, i & 1) == BV_OK; ++i)
            CheckPacket(packet);
        file->SeekFirstRecord();
        file->SkipPackets(1, 3);
        if (size <= 2048) {
            file->Rewind(1, 0);
            file->Rewind(2, 1000);
        }
        CPFEFileInfo* info = nullptr;
        if (file->GetFileInfo(&info) == BV_OK)
            info->Release();
        file->Close();
    }
    file->Release();
}

template <class File>
void ProbeAndRead(const char16_t* path, size_t size)
{
    FileBufferIO probe;
    if (probe.Open(path, PFE_OPEN_READ) == BV_OK) {
        File::Probe(&probe);
        probe.Close();
    }
    ReadEverything(new File, path, size);
}

} // namespace pfmfuzz
