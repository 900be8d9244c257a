// Arbitrary bytes as 5Views packet files.
#include "../pfm_common/pfm_fuzz.h"
#include "A5ViewsPktFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pfmfuzz::ProbeAndRead<CA5ViewsPktFile>(pfmfuzz::MemoryFile(data, size), size);
    return 0;
}
