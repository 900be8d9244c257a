// Arbitrary bytes as a lookupTables text (UTF-8), applied to the pending
// tables and, through a recognition, to the active ones; then the records
// of one table are read and handed back. No slot may hold a number and a
// handler at once, and recognition of a frame through the new tables stays
// inside the frame.
//
// Every input starts from the default bindings. Most inputs are not a
// lookupTables document and change nothing, so they cost only the parse;
// an input that was read puts the defaults back before it returns, which
// also frees within the input what it allocated.
#include "bvpre.h"
#include "bvtext.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

constexpr unsigned kTableCount = 6;
constexpr uint32_t kRun = 1024;

bool EntryIsSound(const LOOKUP_TABLE_ENTRY& entry)
{
    return !(entry.protocol && entry.handler);
}

// The active tables as the library loaded them, every slot checked once.
std::vector<LOOKUP_TABLE_ENTRY> s_defaults[kTableCount];

// No slot holds a number and a handler at once. Runs of slots still equal
// to the defaults were checked when the defaults were taken.
void CheckActiveTables()
{
    for (unsigned short i = 0; i < kTableCount; ++i) {
        const CLookupTableInfo* table = BVPRE_GetLookupTableAt(i);
        const std::vector<LOOKUP_TABLE_ENTRY>& defaults = s_defaults[i];
        for (uint32_t run = 0; run < table->entryCount; run += kRun) {
            const uint32_t count = std::min(kRun, table->entryCount - run);
            if (std::memcmp(table->entryArray + run, defaults.data() + run, count * sizeof(LOOKUP_TABLE_ENTRY)) == 0)
                continue;
            for (uint32_t key = run; key < run + count; ++key)
                if (!EntryIsSound(table->entryArray[key]))
                    abort();
        }
    }
}

// A frame through IPv4 and TCP to `port`: its layers stay inside it.
void RecogniseThroughTables(unsigned port)
{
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
}

constexpr unsigned kWalkLevels = 3;

int CheckLevel(void*, unsigned short, unsigned level)
{
    if (level == 0 || level > kWalkLevels)
        abort();
    return 1;
}

// Walks a little of the display tree, which the text may have added to,
// through the nodes and through the records.
void WalkTree()
{
    for (CPREProtocolNode* group = BVPRE_GetProtocolRoot(); group; group = group->GetNextSibling()) {
        for (CPREProtocolNode* node = group->GetFirstChild(); node; node = node->GetNextSibling())
            for (CPREProtocolNode* child = node->GetFirstChild(); child; child = child->GetNextSibling())
                if (child->GetParent() != node || child->GetChildCount() < 0)
                    abort();
        if (!BVPRE_WalkProtocolTree(group, kWalkLevels, CheckLevel, nullptr))
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (unsigned short i = 0; i < kTableCount; ++i) {
        const CLookupTableInfo* table = BVPRE_GetLookupTableAt(i);
        s_defaults[i].assign(table->entryArray, table->entryArray + table->entryCount);
        for (const LOOKUP_TABLE_ENTRY& entry : s_defaults[i])
            if (!EntryIsSound(entry))
                abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    // The export reads up to the first zero.
    const std::u16string text =
        bvtext::FromUtf8(std::string(reinterpret_cast<const char*>(data), size)).c_str();
    const int result = BVPRE_SetCustomLookupTables(text.c_str());
    // The text is kept exactly when it was read as a lookupTables document;
    // one that was not changed nothing.
    const bool read = !text.empty() && text == BVPRE_GetCustomLookupTables();
    if (result == 1 && !read)
        abort();
    if (!read)
        return 0;

    // The last byte picks the costlier checks (each passes over whole
    // tables), so that each input always runs the same way.
    const uint8_t mode = data[size - 1];
    if (mode % 8 == 0) {
        RecogniseThroughTables(size >= 2 ? (data[0] << 8 | data[1]) : 80);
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
    // Back to the defaults (in the pending set; the active set follows at
    // the next recognition).
    BVPRE_SetLookupTableProtocols(nullptr, 0);
    return 0;
}
