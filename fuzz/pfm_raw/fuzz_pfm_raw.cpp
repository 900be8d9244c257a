// Arbitrary bytes as "merla5/raw" and "merla5/rawv2" files.
#include "../pfm_common/pfm_fuzz.h"
#include "Merla5RawFileV2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char16_t* path = pfmfuzz::MemoryFile(data, size);
    pfmfuzz::ProbeAndRead<CMerla5RawFile>(path, size);
    pfmfuzz::ProbeAndRead<CMerla5RawFileV2>(path, size);
    return 0;
}
