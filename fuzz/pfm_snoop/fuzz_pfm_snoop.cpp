// Arbitrary bytes as snoop files.
#include "../pfm_common/pfm_fuzz.h"
#include "SnoopFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pfmfuzz::ProbeAndRead<CSnoopFile>(pfmfuzz::MemoryFile(data, size), size);
    return 0;
}
