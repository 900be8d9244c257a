// Arbitrary bytes as libpcap files.
#include "../pfm_common/pfm_fuzz.h"
#include "LibpcapFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pfmfuzz::ProbeAndRead<CLibpcapFile>(pfmfuzz::MemoryFile(data, size), size);
    return 0;
}
