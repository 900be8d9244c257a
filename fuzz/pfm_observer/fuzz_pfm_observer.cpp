// Arbitrary bytes as Observer packet buffers.
#include "../pfm_common/pfm_fuzz.h"
#include "NetworkInstrumentsPktFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pfmfuzz::ProbeAndRead<CNetworkInstrumentsPktFile>(pfmfuzz::MemoryFile(data, size), size);
    return 0;
}
