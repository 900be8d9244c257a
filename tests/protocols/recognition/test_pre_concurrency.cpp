// Recognition on several threads while another thread changes and applies
// the lookup tables: every result comes from one whole table set.
#include "PREEngine.h"
#include "bvtext.h"
#include "frame_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Layers = std::vector<std::pair<unsigned, unsigned>>;

Layers Recognise(BVPRE_RECOGNISING_CONTEXT* context, const framebuilder::Bytes& frame)
{
    Layers layers;
    BVPRE_RecognisePacket(frame.data(), static_cast<unsigned short>(frame.size()), BV_PACKET_MEDIUM_ETHERNET,
                          context);
    for (unsigned i = 0; i < context->itemCount; ++i)
        layers.emplace_back(context->items[i].protocol, context->items[i].offset);
    return layers;
}

// Both ports are high, so a bound destination port decides and an unbound
// one hands the choice to the source port: the frame reads two slots.
constexpr uint16_t kSourcePort = 65000;
constexpr uint16_t kDestinationPort = 1024;
constexpr uint32_t kBiff = 1040;
constexpr uint32_t kRexec = 1039;

// Sets both slots in the pending set as one change. Unmarked, the change
// waits for an explicit apply, and recognitions keep running meanwhile
// instead of queueing to apply it themselves.
void SetPendingPorts(uint32_t destinationProtocol, uint32_t sourceProtocol, bool mark = true)
{
    CPREEngine& engine = PREEngine();
    std::lock_guard<std::recursive_mutex> guard(engine.Lock());
    LOOKUP_TABLE_ENTRY* tcp = engine.GetPendingLookupTableAt(PRE_TABLE_TCP_PORT)->entryArray;
    tcp[kDestinationPort] = LOOKUP_TABLE_ENTRY{destinationProtocol, nullptr};
    tcp[kSourcePort] = LOOKUP_TABLE_ENTRY{sourceProtocol, nullptr};
    if (mark)
        engine.MarkTablesChanged();
}

// Runs four recognising threads on the frame while `change` runs on this
// thread for a second, and on until both sides have done enough work (a
// slow build, a busy machine); returns how many results were neither `a`
// nor `b`.
template <class Change>
long CountMixedResults(const framebuilder::Bytes& frame, const Layers& a, const Layers& b, Change change)
{
    std::atomic<bool> stop{false};
    std::atomic<long> recognised{0};
    std::atomic<long> mixed{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&]() {
            BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
            while (!stop.load(std::memory_order_relaxed)) {
                const Layers layers = Recognise(context, frame);
                if (layers != a && layers != b)
                    mixed.fetch_add(1);
                recognised.fetch_add(1, std::memory_order_relaxed);
            }
            BVPRE_FreeRecognisingContext(context);
        });
    }
    const auto start = std::chrono::steady_clock::now();
    long changes = 0;
    const auto enough = [&] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return elapsed >= std::chrono::seconds(60) ||
               (elapsed >= std::chrono::seconds(1) && changes > 10 && recognised.load() > 1000);
    };
    while (!enough())
        change(changes++);
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_GT(changes, 10);
    EXPECT_GT(recognised.load(), 1000);
    return mixed.load();
}

TEST(Concurrency, RecognitionNeverSeesAHalfAppliedTableSet)
{
    using namespace framebuilder;
    const Bytes frame = Ethernet(0x0800, Ipv4(6, Tcp(kSourcePort, kDestinationPort, Text("payload"))));
    BVPRE_RECOGNISING_CONTEXT* probe = BVPRE_CreateRecognisingContext();

    // The outcomes, worked out while nothing else runs.
    SetPendingPorts(kBiff, 0);
    const Layers normal = Recognise(probe, frame);
    SetPendingPorts(0, kRexec);
    const Layers flipped = Recognise(probe, frame);
    SetPendingPorts(0, 0);
    const Layers neither = Recognise(probe, frame);
    BVPRE_FreeRecognisingContext(probe);
    ASSERT_EQ(normal.back().first, kBiff);
    ASSERT_EQ(flipped.back().first, kRexec);
    ASSERT_NE(neither, normal) << "a torn read must show for the test to mean anything";
    ASSERT_NE(neither, flipped);
    SetPendingPorts(kBiff, 0);
    PREEngine().ApplyPendingLookupTables();

    // Applying in key order clears 1024 before it binds 65000: a recognition
    // reading the active set in between would see neither port bound.
    const long mixed = CountMixedResults(frame, normal, flipped, [](long change) {
        if (change % 2 == 0)
            SetPendingPorts(0, kRexec, false);
        else
            SetPendingPorts(kBiff, 0, false);
        PREEngine().ApplyPendingLookupTables();
    });
    EXPECT_EQ(mixed, 0);
    BVPRE_ResetProtoInfoAndLookupTable();
}

TEST(Concurrency, ResetNeverLeavesRecognitionWithoutTables)
{
    using namespace framebuilder;
    BVPRE_ResetProtoInfoAndLookupTable();
    const Bytes frame = Ethernet(0x0800, Ipv4(6, Tcp(50000, 80, Text("GET / HTTP/1.0\r\n\r\n"))));
    BVPRE_RECOGNISING_CONTEXT* probe = BVPRE_CreateRecognisingContext();
    const Layers http = Recognise(probe, frame);
    BVPRE_FreeRecognisingContext(probe);
    ASSERT_EQ(http.back().first, 615u);

    const long mixed = CountMixedResults(frame, http, http, [](long) { BVPRE_ResetProtoInfoAndLookupTable(); });
    EXPECT_EQ(mixed, 0);
}

// ---- Settings while recognising ---------------------------------------------------

BVPRE_LOOKUPTABLE_PROTOCOL_INFO PortRecord(uint16_t protocol, const char16_t* port)
{
    BVPRE_LOOKUPTABLE_PROTOCOL_INFO record{};
    record.number = protocol;
    std::copy(port, port + bvtext::Length(port), record.keyList);
    const std::u16string table = u"TcpPortTable";
    std::copy(table.begin(), table.end(), record.tableName);
    return record;
}

const BVPRE_LOOKUPTABLE_PROTOCOL_INFO kRexecOnSource = PortRecord(kRexec, u"65000");
const BVPRE_LOOKUPTABLE_PROTOCOL_INFO kBiffOnDestination = PortRecord(kBiff, u"1024");

const char16_t* const kTwoUserProtocols =
    u"<userDefinedProtocols><userDefinedProtocol name=\"One\" number=\"50000\"><longName>First</longName>"
    u"</userDefinedProtocol><userDefinedProtocol name=\"Two\" number=\"50001\"/></userDefinedProtocols>";

// Binds what kBiffOnDestination binds, on top of what the pending set holds:
// the destination port decides, so the outcome is BIFF's either way.
const char16_t* const kBiffOnDestinationText =
    u"<lookupTables><lookupTable name=\"TcpPortTable\"><item entries=\"1024\">1040</item></lookupTable>"
    u"</lookupTables>";

// Reads what other threads may hold across a reset: user records by number
// and the display tree a few levels deep.
void ReadRecordsAndTree(const std::atomic<bool>& stop, std::atomic<long>& reads)
{
    while (!stop.load(std::memory_order_relaxed)) {
        if (const BVPRE_PROTOCOL_INFO* record = BVPRE_GetProtocolInfo(50000))
            reads.fetch_add(static_cast<long>(bvtext::Length(record->longName)) >= 0, std::memory_order_relaxed);
        for (CPREProtocolNode* group = BVPRE_GetProtocolRoot(); group; group = group->GetNextSibling())
            for (CPREProtocolNode* node = group->GetFirstChild(); node; node = node->GetNextSibling())
                reads.fetch_add(node->GetChildCount() >= 0, std::memory_order_relaxed);
    }
}

TEST(Concurrency, SettingsAndResetsWhileRecognising)
{
    using namespace framebuilder;
    BVPRE_ResetProtoInfoAndLookupTable();
    const Bytes frame = Ethernet(0x0800, Ipv4(6, Tcp(kSourcePort, kDestinationPort, Text("payload"))));
    BVPRE_RECOGNISING_CONTEXT* probe = BVPRE_CreateRecognisingContext();
    const Layers defaults = Recognise(probe, frame);
    ASSERT_EQ(BVPRE_SetLookupTableProtocols(&kRexecOnSource, 1), 1);
    const Layers rexec = Recognise(probe, frame);
    ASSERT_EQ(BVPRE_SetLookupTableProtocols(&kBiffOnDestination, 1), 1);
    const Layers biff = Recognise(probe, frame);
    BVPRE_FreeRecognisingContext(probe);
    ASSERT_EQ(rexec.back().first, kRexec);
    ASSERT_EQ(biff.back().first, kBiff);
    ASSERT_NE(defaults, rexec);
    ASSERT_NE(defaults, biff);

    // Settings alone: each Set moves both keys at once, so a recognition
    // never finds neither bound.
    const long torn = CountMixedResults(frame, rexec, biff, [](long change) {
        BVPRE_SetLookupTableProtocols(change % 2 ? &kBiffOnDestination : &kRexecOnSource, 1);
    });
    EXPECT_EQ(torn, 0);

    // Settings, resets, user protocols and readers of records and tree.
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread reader(ReadRecordsAndTree, std::cref(stop), std::ref(reads));
    std::atomic<long> outside{0};
    std::vector<std::thread> recognisers;
    for (int t = 0; t < 4; ++t) {
        recognisers.emplace_back([&]() {
            BVPRE_RECOGNISING_CONTEXT* context = BVPRE_CreateRecognisingContext();
            while (!stop.load(std::memory_order_relaxed)) {
                const Layers layers = Recognise(context, frame);
                if (layers != defaults && layers != rexec && layers != biff)
                    outside.fetch_add(1);
            }
            BVPRE_FreeRecognisingContext(context);
        });
    }
    BVPRE_LOOKUPTABLE_PROTOCOL_INFO* records = nullptr;
    unsigned short count = 0;
    for (int i = 0; i < 300; ++i) {
        switch (i % 7) {
        case 0: BVPRE_SetLookupTableProtocols(&kRexecOnSource, 1); break;
        case 1: BVPRE_SetUserDefinedProtocol(kTwoUserProtocols); break;
        case 2: BVPRE_SetLookupTableProtocols(&kBiffOnDestination, 1); break;
        case 3: BVPRE_GetLookupTableProtocols(u"TcpPortTable", &records, &count); break;
        case 4: BVPRE_SetLookupTableProtocols(nullptr, 0); break;
        case 5: BVPRE_ResetProtoInfoAndLookupTable(); break;
        case 6: BVPRE_SetCustomLookupTables(kBiffOnDestinationText); break;
        }
    }
    stop = true;
    for (std::thread& recogniser : recognisers)
        recogniser.join();
    reader.join();
    EXPECT_EQ(outside.load(), 0);
    EXPECT_GT(reads.load(), 0);
    BVPRE_ResetProtoInfoAndLookupTable();
}

}  // namespace
