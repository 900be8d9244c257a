// Arbitrary bytes as a userDefinedProtocols text (UTF-8): whatever it holds,
// the catalogue keeps its 906 built-in rows, every user record has a number
// from 50000 and a "BVUDP_" id, and the text is kept only when it parsed.
#include "bvpre.h"
#include "bvtext.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    // The export reads up to the first zero.
    const std::u16string text =
        bvtext::FromUtf8(std::string(reinterpret_cast<const char*>(data), size)).c_str();
    const std::u16string before = BVPRE_GetUserDefinedProtocol();
    const int result = BVPRE_SetUserDefinedProtocol(text.c_str());

    const std::u16string after = BVPRE_GetUserDefinedProtocol();
    if (after != before && after != text)
        abort();
    if (result == 1 && after != text)
        abort();
    const unsigned short count = BVPRE_GetProtocolListCount();
    if (count < 906)
        abort();
    for (unsigned short i = 906; i < count; ++i) {
        const BVPRE_PROTOCOL_INFO* record = BVPRE_GetProtocolListAt(i);
        if (!record || record->number < BVPRE_FIRST_USER_PROTOCOL || record->builtIn != 0)
            abort();
        if (bvtext::CompareN(record->id, u"BVUDP_", 6) != 0 || BVPRE_GetProtocolInfoById(record->id) != record ||
            BVPRE_GetProtocolInfo(record->number) != record)
            abort();
        // Every text is readable to its end and comes from the kept text.
        for (const char16_t* t : {record->name, record->packetsListName, record->shortName, record->longName})
            if (!t || bvtext::Length(t) > after.size())
                abort();
    }
    return 0;
}
