// Direct file access for the formats that do not go through the buffered
// file: positioned reads and writes on a descriptor, and the skip loop they
// share.
#pragma once

#include "bvnpl.h"
#include "bvpre.h"

#include <cstddef>
#include <cstdint>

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

} // namespace brimvale
