// Arbitrary bytes as Sniffer (NetXRay 2.x) files.
#include "../pfm_common/pfm_fuzz.h"
#include "NetXrayFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pfmfuzz::ProbeAndRead<CNetXrayFile>(pfmfuzz::MemoryFile(data, size), size);
    return 0;
}
