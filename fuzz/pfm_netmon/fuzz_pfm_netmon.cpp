// Arbitrary bytes as Network Monitor files.
#include "../pfm_common/pfm_fuzz.h"
#include "NetMonFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pfmfuzz::ProbeAndRead<CNetMonPktFile>(pfmfuzz::MemoryFile(data, size), size);
    return 0;
}
