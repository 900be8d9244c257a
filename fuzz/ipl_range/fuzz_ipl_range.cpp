// Arbitrary bytes as a range database: the header check and look-ups of
// fixed addresses and of addresses taken from the data must stay inside the
// bytes and give texts that lie inside them.
#include "BVIPLRange.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(const std::vector<unsigned char>& bytes, const bvipl::RangeText& text)
{
    if (text.length == 0)
        return;
    if (text.length > bvipl::kRangeTextMax || text.bytes < bytes.data() ||
        text.bytes + text.length > bytes.data() + bytes.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // A copy of exactly the input's length, so that any read past it is caught.
    const std::vector<unsigned char> bytes(data, data + size);
    const bool valid = bvipl::RangeHeaderValid(bytes.data(), bytes.size());
    std::vector<uint32_t> numbers = {0, 1, 0x7F000001u, 0xFFFFFFFFu};
    for (size_t at = 8; at + 4 <= size && numbers.size() < 12; at += 7)
        numbers.push_back(uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                          uint32_t(data[at + 3]) << 24);
    for (uint32_t number : numbers) {
        bvipl::RangeHit hit;
        if (!bvipl::RangeLookup(bytes.data(), bytes.size(), number, hit))
            continue;
        if (!valid)
            std::abort();
        bvipl::RangeCleanTexts(hit);
        Check(bytes, hit.country);
        Check(bytes, hit.area);
    }
    return 0;
}
