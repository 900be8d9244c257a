// The report helper that a crashed process starts with fork and exec: reads
// the request from standard input, writes the note and the archive, uploads
// and deletes as the request says.
#include "BVCRLPack.h"
#include "BVCRLRequest.h"

#include <curl/curl.h>

#include <cstdio>
#include <unistd.h>
#include <vector>

int main()
{
    std::vector<char> block(bvcrl::kRequestMax + 1);
    size_t used = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, block.data() + used, block.size() - used);
        if (n <= 0)
            break;
        used += size_t(n);
        if (used == block.size())
            return 2;  // longer than any request
    }
    bvcrl::CrashRequest request;
    if (!bvcrl::ParseRequest(block.data(), used, request))
        return 2;
    const std::string crashFile = bvcrl::PackCrashFiles(request);
    if (request.upload && !request.address.empty()) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        bvcrl::UploadCrashFile(request, crashFile);
        curl_global_cleanup();
    }
    if (request.remove)
        unlink(crashFile.c_str());
    return 0;
}
