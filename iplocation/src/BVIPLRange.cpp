/*
 * Looks up an address number in a range database held in memory and decodes its country and area
 * texts. RangeLookup checks the header, binary-searches the index of 7-byte entries for the last
 * start not above the number, then follows the entry's 3-byte offset to the record. It reads the
 * end address there, and ReadLocation decodes the location part, which mode bytes 1 and 2 may
 * redirect. Hit texts point into the caller's data, so that buffer must outlive the hit.
 * RangeCleanTexts is a separate step run on a hit afterwards.
 */
#include "BVIPLRange.h"

#include <cstring>

namespace bvipl {
namespace {

// Two 32-bit offsets: the first and the last index entry.
constexpr size_t kHeaderSize = 8;
// A 4-byte start address and a 3-byte record offset, both little-endian.
constexpr size_t kEntrySize = 7;

// Country texts that mean "no known place" (GBK) and the marker that the
// data's publisher appends to its texts.
constexpr unsigned char kNoPlaceName[] = {0xCE, 0xB4, 0xD6, 0xAA, 0xB5, 0xD8, 0xC7, 0xF8};  // 未知地区
constexpr char kReservedName[] = "IANA";
constexpr char kPublisherMarker[] = "BVIPLDAT";

bool ReadU24(const unsigned char* data, size_t size, size_t at, size_t& out)
{
    // Testing at > size first keeps size - at from wrapping around.
    if (at > size || size - at < 3)
        return false;
    out = size_t(data[at]) | size_t(data[at + 1]) << 8 | size_t(data[at + 2]) << 16;
    return true;
}

bool ReadU32(const unsigned char* data, size_t size, size_t at, uint32_t& out)
{
    if (at > size || size - at < 4)
        return false;
    out = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
          uint32_t(data[at + 3]) << 24;
    return true;
}

// The NUL-terminated text at `at`; `next` is the offset after its NUL (or
// the end of the data when the text runs to the end).
bool ReadText(const unsigned char* data, size_t size, size_t at, RangeText& text, size_t& next)
{
    if (at >= size)
        return false;
    const void* nul = std::memchr(data + at, 0, size - at);
    // Without a NUL, the text runs to the end of the data.
    const size_t full = nul ? size_t(static_cast<const unsigned char*>(nul) - (data + at)) : size - at;
    text.bytes = data + at;
    // Only the kept length is capped at 255 bytes. next still skips the whole text.
    text.length = full < kRangeTextMax ? full : kRangeTextMax;
    next = at + full + (nul ? 1 : 0);
    return true;
}

bool ReadArea(const unsigned char* data, size_t size, size_t at, RangeText& area)
{
    if (at >= size)
        return false;
    size_t unused = 0;
    // A leading 1 or 2 means the area text lies at the 3-byte offset that follows. Otherwise the
    // text starts right here.
    if (data[at] == 1 || data[at] == 2) {
        size_t target = 0;
        return ReadU24(data, size, at + 1, target) && ReadText(data, size, target, area, unused);
    }
    return ReadText(data, size, at, area, unused);
}

// A country given by offset (mode 2): the area part follows the 4 bytes.
bool ReadRedirected(const unsigned char* data, size_t size, size_t at, RangeHit& hit)
{
    size_t target = 0;
    size_t unused = 0;
    // A mode-2 block is one mode byte and three offset bytes, so the area part starts 4 bytes in.
    return ReadU24(data, size, at + 1, target) && ReadText(data, size, target, hit.country, unused) &&
           ReadArea(data, size, at + 4, hit.area);
}

bool ReadDirect(const unsigned char* data, size_t size, size_t at, RangeHit& hit)
{
    size_t next = 0;
    return ReadText(data, size, at, hit.country, next) && ReadArea(data, size, next, hit.area);
}

// Mode 1 points to a block holding the whole location, and that block may start with mode 2 for
// its country. Mode 2 here redirects only the country. Any other byte begins a direct country text
// followed by the area. hit.mode records the case taken, e.g. "1 + D".
bool ReadLocation(const unsigned char* data, size_t size, size_t at, RangeHit& hit)
{
    if (at >= size)
        return false;
    if (data[at] == 1) {
        size_t block = 0;
        // block is checked against size before data[block] is read.
        if (!ReadU24(data, size, at + 1, block) || block >= size)
            return false;
        if (data[block] == 2) {
            hit.mode = "1 + 2";
            return ReadRedirected(data, size, block, hit);
        }
        hit.mode = "1 + D";
        return ReadDirect(data, size, block, hit);
    }
    if (data[at] == 2) {
        hit.mode = "2 + D";
        return ReadRedirected(data, size, at, hit);
    }
    hit.mode = "D + D";
    return ReadDirect(data, size, at, hit);
}

bool Contains(const RangeText& text, const void* needle, size_t length)
{
    if (text.length < length)
        return false;
    // Writing the bound as i + length <= text.length avoids an unsigned subtraction.
    for (size_t i = 0; i + length <= text.length; ++i)
        if (std::memcmp(text.bytes + i, needle, length) == 0)
            return true;
    return false;
}

void CutAtMarker(RangeText& text)
{
    // The size minus one leaves out the literal's NUL.
    const size_t length = sizeof kPublisherMarker - 1;
    for (size_t i = 0; i + length <= text.length; ++i)
        if (std::memcmp(text.bytes + i, kPublisherMarker, length) == 0) {
            text.length = i;
            return;
        }
}

} // namespace

bool RangeHeaderValid(const unsigned char* data, size_t size)
{
    uint32_t first = 0;
    uint32_t last = 0;
    if (!data || size < kHeaderSize || !ReadU32(data, size, 0, first) || !ReadU32(data, size, 4, last))
        return false;
    // Example: first 8 and last 22 give (22 - 8) % 7 == 0, so there are three entries. size - last
    // >= 7 makes sure the last entry lies whole inside the data.
    return first >= kHeaderSize && first <= last && (last - first) % kEntrySize == 0 &&
           last <= size && size - last >= kEntrySize;
}

bool RangeLookup(const unsigned char* data, size_t size, uint32_t number, RangeHit& hit)
{
    if (!RangeHeaderValid(data, size))
        return false;
    uint32_t first = 0;
    uint32_t last = 0;
    // After the header check these reads cannot fail.
    ReadU32(data, size, 0, first);
    ReadU32(data, size, 4, last);
    // Signed bounds: an address below the first start leaves hi at -1.
    long lo = 0;
    // hi starts at the last entry's index, e.g. (22 - 8) / 7 = 2.
    long hi = long((last - first) / kEntrySize);
    uint32_t start = 0;
    while (lo <= hi) {
        const long mid = (lo + hi) / 2;
        ReadU32(data, size, first + size_t(mid) * kEntrySize, start);
        if (start == number) {
            // An exact match keeps that entry by setting hi to it.
            hi = mid;
            break;
        }
        if (start < number)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    // Without an exact match the loop leaves hi on the last entry whose start is below the number,
    // or at -1 when there is none.
    if (hi < 0)
        return false;
    const size_t entry = first + size_t(hi) * kEntrySize;
    size_t record = 0;
    // Reset first so a partial read leaves no texts or mode from an earlier hit.
    hit = RangeHit();
    if (!ReadU32(data, size, entry, hit.begin) || !ReadU24(data, size, entry + 4, record) ||
        !ReadU32(data, size, record, hit.end))
        return false;
    // The location part follows the record's 4-byte end address.
    return ReadLocation(data, size, record + 4, hit);
}

void RangeCleanTexts(RangeHit& hit)
{
    // The byte array has no terminator, while the reserved name's size minus one drops the
    // literal's NUL.
    if (Contains(hit.country, kNoPlaceName, sizeof kNoPlaceName) ||
        Contains(hit.country, kReservedName, sizeof kReservedName - 1)) {
        hit.country.length = 0;
        hit.area.length = 0;
    }
    // The cut runs after the clearing, so it has nothing to do on a text that was just cleared.
    CutAtMarker(hit.country);
    CutAtMarker(hit.area);
}

} // namespace bvipl
