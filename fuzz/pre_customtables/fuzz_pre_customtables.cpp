// Arbitrary bytes as a lookupTables text (UTF-8), applied to the pending
// tables and, through a recognition, to the active ones; then the records
// of one table are read and handed back. No slot may hold a number and a
// handler at once, and recognition of a frame through the new tables stays
// inside the frame.
#include "bvpre.h"
#include "bvtext.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char16_t* const kTables[] = {u"EthernetTypeTable", u"EthernetIITypeTable", u"IPProtocolTable",
                                   u"ProtocolFieldTable", u"TcpPortTable", u"UdpPortTable"};

BVPRE_RECOGNISING_CONTEXT* Context()
{
    static BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
    return context;
}

void CheckActiveTables()
{
    for (unsigned short i = 0; i < 6; ++i) {
        const CLookupTableInfo* table = BVPRE_GetLookupTableAt(i);
        for (uint32_t key = 0; key < table->entryCount; ++key)
            if (table->entryArray[key].protocol && table->entryArray[key].handler)
                abort();
    }
}

// Walks a little of the display tree, which the text may have added to.
void WalkTree()
{
    for (CPREProtocolNode* group = BVPRE_GetProtocolRoot(); group; group = group->GetNextSibling())
        for (CPREProtocolNode* node = group->GetFirstChild(); node; node = node->GetNextSibling())
            for (CPREProtocolNode* child = node->GetFirstChild(); child; child = child->GetNextSibling())
                if (child->GetParent() != node || child->GetChildCount() < 0)
                    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    // Each input starts from the defaults (in the pending set; the active
    // set follows at the next recognition).
    BVPRE_SetLookupTableProtocols(nullptr, 0);
    // The export reads up to the first zero.
    const std::u16string text =
        bvtext::FromUtf8(std::string(reinterpret_cast<const char*>(data), size)).c_str();
    const int result = BVPRE_SetCustomLookupTables(text.c_str());
    if (result == 1 && text != BVPRE_GetCustomLookupTables())
        abort();

    // The last byte picks the costlier checks, so that most inputs run fast
    // and each input always runs the same way.
    const uint8_t mode = size ? data[size - 1] : 0;
    if (mode % 8 == 0) {
        // A frame through IPv4 and TCP to a port taken from the input.
        const unsigned port = size >= 2 ? (data[0] << 8 | data[1]) : 80;
        std::vector<unsigned char> frame(14 + 20 + 20 + 8, 0);
        frame[12] = 0x08;
        frame[14] = 0x45;
        frame[17] = 48;
        frame[23] = 6;
        frame[36] = static_cast<unsigned char>(port >> 8);
        frame[37] = static_cast<unsigned char>(port);
        frame[46] = 0x50;
        BVPRE_RecognisePacket(frame.data(), static_cast<unsigned short>(frame.size()), BV_PACKET_MEDIUM_ETHERNET,
                              Context());
        for (unsigned i = 0; i < Context()->itemCount; ++i)
            if (Context()->items[i].offset > frame.size())
                abort();
        CheckActiveTables();
        // A null frame is an empty one.
        if (BVPRE_RecognisePacket(nullptr, 0, BV_PACKET_MEDIUM_ETHERNET, Context()) != 1 || Context()->itemCount != 1)
            abort();
    }
    if (mode % 4 == 1) {
        // The settings page's round trip over the bindings the text made.
        BVPRE_LOOKUPTABLE_PROTOCOL_INFO* records = nullptr;
        unsigned short count = 0;
        if (BVPRE_GetLookupTableProtocols(kTables[size % 6], &records, &count)) {
            std::vector<BVPRE_LOOKUPTABLE_PROTOCOL_INFO> copy(records, records + count);
            BVPRE_SetLookupTableProtocols(copy.data(), count);
        }
    }
    // Trees are kept for walkers until unload: walk one only now and then.
    if (mode == 0xFF)
        WalkTree();
    return 0;
}
