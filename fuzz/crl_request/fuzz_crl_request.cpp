// Arbitrary bytes as the report helper's request block, then its upload
// address split with its installation id: parsing stays inside the block and
// a split address is a URL without blanks whose port is in range.
#include "BVCRLRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's length, so that any read past it is caught.
    const std::vector<char> block(data, data + size);
    bvcrl::CrashRequest request;
    if (!bvcrl::ParseRequest(block.data(), block.size(), request))
        request.address.assign(block.begin(), block.end());
    bvcrl::UploadTarget target;
    if (bvcrl::SplitUploadAddress(request.address, request.installation, target)) {
        if (target.port == 0 || target.port > 65535 || target.host.empty() || target.path.empty() ||
            target.path[0] != '/' || target.url.find_first_of(" \r\n") != std::string::npos)
            std::abort();
    }
    return 0;
}
