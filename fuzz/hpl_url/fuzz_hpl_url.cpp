// URL decoding of arbitrary bytes; what decodes must survive a round trip
// through the encoder (white space comes back as spaces).
#include "bvhpl.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);  // stops at the first NUL
    std::string decoded;
    int ok = BVHPL_DecodeUrl(input.c_str(), decoded);
    if (!ok) {
        if (!decoded.empty())
            std::abort();
        return 0;
    }
    const std::string text = decoded.substr(0, decoded.find('\0'));
    if (text.empty())
        return 0;
    std::string encoded, again;
    if (!BVHPL_EncodeUrl(text.c_str(), encoded) || !BVHPL_DecodeUrl(encoded.c_str(), again))
        std::abort();
    std::string expected = text;
    for (char& c : expected)
        if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
            c = ' ';
    if (again != expected)
        std::abort();
    return 0;
}
