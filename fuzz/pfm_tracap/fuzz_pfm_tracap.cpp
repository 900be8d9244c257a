// Arbitrary bytes as Traffic Capture files.
#include "../pfm_common/pfm_fuzz.h"
#include "VisNetTraCap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pfmfuzz::ProbeAndRead<CVisNetTraCap>(pfmfuzz::MemoryFile(data, size), size);
    return 0;
}
