// Arbitrary bytes as HP-UX nettl trace files.
#include "../pfm_common/pfm_fuzz.h"
#include "HpUxPktFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pfmfuzz::ProbeAndRead<CHpUxPktFile>(pfmfuzz::MemoryFile(data, size), size);
    return 0;
}
