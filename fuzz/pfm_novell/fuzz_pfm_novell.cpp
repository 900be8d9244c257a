// Arbitrary bytes as LANalyzer trace files.
#include "../pfm_common/pfm_fuzz.h"
#include "Novell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pfmfuzz::ProbeAndRead<CNovell>(pfmfuzz::MemoryFile(data, size), size);
    return 0;
}
