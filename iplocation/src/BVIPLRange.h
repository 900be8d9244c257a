// Reader of the range database: a header of two index offsets, an index of
// 7-byte entries (start address, 3-byte record offset) sorted by start, and
// records (end address, location part) whose texts may be reached through
// 3-byte offsets. Every offset is checked against the file size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bvipl {

// A text inside the database: at most 255 bytes kept, no NUL included.
struct RangeText {
    const unsigned char* bytes = nullptr;
    size_t length = 0;
};

struct RangeHit {
    uint32_t begin = 0;
    uint32_t end = 0;
    RangeText country;
    RangeText area;
    const char* mode = "";
};

constexpr size_t kRangeTextMax = 255;

// True when the header's index lies whole inside the data.
bool RangeHeaderValid(const unsigned char* data, size_t size);

// Finds the range whose start is the last one not above `number` (first
// octet most significant). False for an address below the first start, a
// damaged header or a record that points outside the data.
bool RangeLookup(const unsigned char* data, size_t size, uint32_t number, RangeHit& hit);

// Clears both texts when the country names no place, then cuts either text
// at the publisher's marker.
void RangeCleanTexts(RangeHit& hit);

} // namespace bvipl
