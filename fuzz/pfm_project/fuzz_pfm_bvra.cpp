// Arbitrary bytes as a "bvra" routine-analysis file.
#include "../pfm_common/pfm_fuzz.h"
#include "BVRAPktFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pfmfuzz::ProbeAndRead<BVRAPktFile>(pfmfuzz::MemoryFile(data, size), size);
    return 0;
}
