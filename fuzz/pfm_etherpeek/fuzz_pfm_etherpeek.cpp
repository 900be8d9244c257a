// Arbitrary bytes as EtherPeek version 7 and version 9 files.
#include "../pfm_common/pfm_fuzz.h"
#include "EtherPeekFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pfmfuzz::ProbeAndRead<CEtherPeek7File>(pfmfuzz::MemoryFile(data, size), size);
    pfmfuzz::ProbeAndRead<CEtherPeek9File>(pfmfuzz::MemoryFile(data, size), size);
    return 0;
}
