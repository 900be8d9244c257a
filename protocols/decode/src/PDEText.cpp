// Texts of the decode result written when first read: the numbers of
// fields, shown by their display type, and the bit patterns of bit fields.
#include "PDENumberText.h"
#include "bvpde.h"

using namespace pdenum;

namespace {

// Number text of a value read from `size` bytes, by display type.
void NumberText(ShortText& out, uint64_t value, size_t size, int displayType)
{
    switch (displayType) {
    case PDE_TYPE_BIN:
    case PDE_TYPE_NETBIN:
    case PDE_TYPE_BIT_SET:
    case PDE_TYPE_BIT_CLEAR:
        if (size > 4) {
            out.AddUnsigned(value);
            return;
        }
        for (int bit = static_cast<int>(size) * 8 - 1; bit >= 0; --bit) {
            const bool set = (value >> bit) & 1;
            if (set || out.Size() != 0)
                out.Add(set ? u'1' : u'0');
        }
        if (out.Size() == 0)
            out.Add(u'0');
        return;
    case PDE_TYPE_OCT:
        out.AddOctal(static_cast<uint32_t>(value));
        return;
    case PDE_TYPE_DEC:
    case PDE_TYPE_NETDEC:
        out.AddUnsigned(size <= 4 ? static_cast<uint32_t>(value) : value);
        return;
    case PDE_TYPE_HEX:
    case PDE_TYPE_NETHEX:
        if (size <= 4) {
            out.Add(u"0x");
            out.AddHex(value, static_cast<int>(size) * 2);
        } else {
            out.AddHex(value, 0);
        }
        return;
    default:
        return;
    }
}

// Bits first .. first + count - 1 of a unit of `bytes` bytes (at most 4):
// "." outside, "0" or "1" inside, a blank after every fourth.
void BitPattern(ShortText& out, uint32_t unit, unsigned bytes, unsigned first, unsigned count)
{
    const unsigned bits = bytes * 8;
    for (unsigned i = 0; i < bits; ++i) {
        if (i && (i & 3) == 0)
            out.Add(u' ');
        const bool inField = i - first < count;  // unsigned: false below first
        out.Add(inField ? static_cast<char16_t>(u'0' + ((unit >> (bits - 1 - i)) & 1)) : u'.');
    }
}

} // namespace

void PDE_TEXT::WritePending() const
{
    ShortText text;
    if (m_pending == kPattern)
        BitPattern(text, static_cast<uint32_t>(m_number), m_bytes, m_first, m_count);
    else
        NumberText(text, m_number, m_bytes, m_type);
    const std::u16string_view written = text.View();
    Store(written.data(), written.size());
}
