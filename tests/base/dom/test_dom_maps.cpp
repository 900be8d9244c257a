/*
 * Checks the bvdom map helpers against small chains of static tables built here: interface lookup
 * with pointer adjustment, entry-by-entry iteration over interface, dependency and command maps,
 * and command dispatch by name. Every table ends with an all-null entry, and each level may name a
 * parent level that is searched after it. WalkAll and ExpectIterationEdges accept any of the three
 * FindNext functions through their shared signature, so one set of checks covers all three
 * walkers. CCommandTarget records which handler ran, with which arguments and on which object, so
 * dispatch can be checked from outside.
 */
#include "bvdom.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// IID_C appears in no table, so every lookup of it must fail.
constexpr GUID IID_A = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr GUID IID_B = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr GUID IID_C = {0x33333333, 0x3333, 0x3333, {3, 3, 3, 3, 3, 3, 3, 3}};
// The lookup case using copyOfB can only succeed if ids are compared by their bytes, since this
// object's address is in no table.
const GUID copyOfB = IID_B; // same content, another address

// A two-level chain: the top level adds 8 before the base level is searched;
// `outerMap` sits above it with no entries of its own and adds 16 more.
const BVDOM_IFMAP_ENTRY baseEntries[] = {{&IID_B, 4, u"IB"}, {nullptr, 0, nullptr}};
// The base level has no parent and no adjustment of its own; its only entry lies 4 bytes into the
// object.
const _DOM_IFMAP baseMap = {nullptr, 0, baseEntries};
const BVDOM_IFMAP_ENTRY topEntries[] = {{&IID_A, 0, u"IA"}, {nullptr, 0, nullptr}};
const _DOM_IFMAP topMap = {&baseMap, 8, topEntries};
// A null entry table is accepted: the iteration test finds only topEntries and baseEntries when it
// starts here.
const _DOM_IFMAP outerMap = {&topMap, 16, nullptr};

// Expected offsets add each level's adjustment before its parent is searched, then the entry's own
// offset: IID_B from topMap is 8 + 4 = 12, and from outerMap it is 16 + 8 + 4 = 28.
TEST(DomQueryInterface, FindsByContentAndAdjustsAlongTheChain)
{
    // Negative markers can never equal a real offset, because every expected offset is zero or
    // more.
    constexpr std::ptrdiff_t untouched = -1; // out-parameter left as it was
    constexpr std::ptrdiff_t cleared = -2;   // out-parameter set to null
    struct Case {
        const char* what;
        const _DOM_IFMAP* map;
        const GUID* iid;
        bool withObject;
        bool withOut;
        BVRESULT result;
        std::ptrdiff_t written; // offset from the object, or one of the above
    };
    const Case cases[] = {
        {"first level, offset 0", &topMap, &IID_A, true, true, BV_OK, 0},
        {"second level: adjust 8 + offset 4", &topMap, &copyOfB, true, true, BV_OK, 12},
        {"level without entries still adjusts", &outerMap, &IID_B, true, true, BV_OK, 28},
        {"unknown id clears out", &topMap, &IID_C, true, true, DOM_E_NOINTERFACE, cleared},
        {"test only: supported", &topMap, &IID_B, false, false, BV_OK, untouched},
        {"test only: unsupported", &topMap, &IID_C, false, false, DOM_E_NOINTERFACE, untouched},
        {"object without out", &topMap, &IID_A, true, false, BV_OK, untouched},
        {"out without object", &topMap, &IID_A, false, true, DOM_E_POINTER, untouched},
        {"null map", nullptr, &IID_A, true, true, DOM_E_POINTER, untouched},
    };
    // Each case starts from a fresh out pointer aimed at a local sentinel, so "left as it was" is
    // detectable.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the buffer's address is used; the largest expected result, object + 28, stays
        // inside it.
        unsigned char object[64];
        int sentinel = 0;
        void* out = &sentinel;
        // The cases expect a null out with an object to be a plain support test (BV_OK or
        // DOM_E_NOINTERFACE), while an out with no object, or a null map, gives DOM_E_POINTER and
        // leaves out alone.
        BVRESULT result = _DomInternalQueryInterface(c.map, *c.iid, c.withObject ? object : nullptr,
                                                     c.withOut ? &out : nullptr);
        EXPECT_EQ(result, c.result);
        if (c.written == untouched)
            EXPECT_EQ(out, &sentinel);
        else if (c.written == cleared)
            EXPECT_EQ(out, nullptr);
        else
            EXPECT_EQ(out, object + c.written);
    }
}

// Every entry met when iterating from null until the end of the chain.
template <class Map, class Entry>
std::vector<const Entry*> WalkAll(BVRESULT (*next)(const Map*, const Entry**), const Map* map)
{
    // Each call receives the previous entry and moves it to the next one, starting from null.
    std::vector<const Entry*> met;
    const Entry* entry = nullptr;
    BVRESULT result;
    // The cap of 16 stops a walker that never ends; if it is hit, the loop leaves with BV_OK and
    // the check below fails.
    while ((result = next(map, &entry)) == BV_OK && met.size() < 16)
        met.push_back(entry);
    // The end of the chain must be reported as DOM_E_NOINTERFACE with the entry reset to null.
    EXPECT_EQ(result, DOM_E_NOINTERFACE);
    EXPECT_EQ(entry, nullptr);
    return met;
}

// The foreign entry is a copy with the same contents as a real entry; the walker must reject it by
// address, answering DOM_E_NOINTERFACE and nulling it, while a null entry pointer gives
// DOM_E_INVALIDARG.
template <class Map, class Entry>
void ExpectIterationEdges(BVRESULT (*next)(const Map*, const Entry**), const Map* map, const Entry* foreign)
{
    const Entry* entry = foreign;
    EXPECT_EQ(next(map, &entry), DOM_E_NOINTERFACE) << "from an entry outside the chain";
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(next(map, nullptr), DOM_E_INVALIDARG);
    entry = foreign;
    EXPECT_EQ(next(nullptr, &entry), DOM_E_NOINTERFACE) << "null map";
    EXPECT_EQ(entry, nullptr);
}

// Dependency levels carry no adjustment; {0, 0} ends each table.
const BVDOM_DPMAP_ENTRY baseDependencies[] = {{3, 4}, {0, 0}};
const _DOM_DPMAP baseDpMap = {nullptr, baseDependencies};
// Two entries on the top level let the walk check order within one level as well as between
// levels.
const BVDOM_DPMAP_ENTRY topDependencies[] = {{1, 2}, {5, 6}, {0, 0}};
const _DOM_DPMAP topDpMap = {&baseDpMap, topDependencies};

// Each handler returns its own value, 7, 8 or 9, so the result alone shows which one ran.
class CCommandTarget : public CBVObjectImplT<CBVObject> {
public:
    BVRESULT Open(void* first)
    {
        Record("Open", first, nullptr);
        return 7;
    }
    BVRESULT Pair(void* first, void* second)
    {
        Record("Pair", first, second);
        return 8;
    }
    BVRESULT Deep(void* first)
    {
        Record("Deep", first, nullptr);
        return 9;
    }

    std::string called;
    void* first = nullptr;
    void* second = nullptr;
    // Stored as a CBVObject pointer, so the dispatch test can compare it with the object it passed
    // in.
    CBVObject* self = nullptr;

private:
    void Record(const char* name, void* a, void* b)
    {
        called = name;
        first = a;
        second = b;
        self = this;
    }
};

// Zero-initialising the entry first leaves every field not set here zeroed.
BVDOM_CMDMAP_ENTRY OneArgument(int kind, const char16_t* name, BVRESULT (CCommandTarget::*handler)(void*))
{
    BVDOM_CMDMAP_ENTRY entry{};
    entry.kind = kind;
    entry.name = name;
    // The cast turns the derived-class member pointer into the handler type that the entry stores.
    entry.handler.one = static_cast<BVDOM_CMDHANDLER1>(handler);
    return entry;
}

BVDOM_CMDMAP_ENTRY TwoArguments(int kind, const char16_t* name, BVRESULT (CCommandTarget::*handler)(void*, void*))
{
    BVDOM_CMDMAP_ENTRY entry{};
    entry.kind = kind;
    entry.name = name;
    entry.handler.two = static_cast<BVDOM_CMDHANDLER2>(handler);
    return entry;
}

// Two levels; the object is never adjusted between them.
const BVDOM_CMDMAP_ENTRY baseCommands[] = {OneArgument(1, u"Deep", &CCommandTarget::Deep), BVDOM_CMDMAP_ENTRY{}};
const _DOM_CMDMAP baseCmdMap = {nullptr, 0, baseCommands};
// Kinds decide the call: the dispatch cases expect kind 1 to pass only the first argument, kinds 2
// and 3 to pass both, and kind 4 to be found without running anything.
const BVDOM_CMDMAP_ENTRY topCommands[] = {
    OneArgument(1, u"Open", &CCommandTarget::Open),
    TwoArguments(2, u"Pair", &CCommandTarget::Pair),
    TwoArguments(3, u"Triple", &CCommandTarget::Pair),
    OneArgument(4, u"Odd", &CCommandTarget::Open),
    BVDOM_CMDMAP_ENTRY{},
};
const _DOM_CMDMAP topCmdMap = {&baseCmdMap, 0, topCommands};

TEST(DomMapIteration, WalksEveryLevelInOrderThenEndsWithNull)
{
    // outerMap contributes no entries of its own, so the walk starts with topMap's table and then
    // its parent's.
    EXPECT_EQ(WalkAll(_DomInternalFindNextInterface, &outerMap),
              (std::vector<const BVDOM_IFMAP_ENTRY*>{&topEntries[0], &baseEntries[0]}));
    EXPECT_EQ(WalkAll(_DomInternalFindNextDependency, &topDpMap),
              (std::vector<const BVDOM_DPMAP_ENTRY*>{&topDependencies[0], &topDependencies[1], &baseDependencies[0]}));
    EXPECT_EQ(WalkAll(_DomInternalFindNextCommand, &topCmdMap),
              (std::vector<const BVDOM_CMDMAP_ENTRY*>{&topCommands[0], &topCommands[1], &topCommands[2],
                                                      &topCommands[3], &baseCommands[0]}));
}

TEST(DomMapIteration, RejectsForeignEntriesNullMapsAndNullParameters)
{
    // Local copies have the same contents as real entries but sit at addresses outside every
    // table.
    const BVDOM_IFMAP_ENTRY foreignInterface = topEntries[0];
    const BVDOM_DPMAP_ENTRY foreignDependency = topDependencies[0];
    const BVDOM_CMDMAP_ENTRY foreignCommand = topCommands[0];
    ExpectIterationEdges(_DomInternalFindNextInterface, &topMap, &foreignInterface);
    ExpectIterationEdges(_DomInternalFindNextDependency, &topDpMap, &foreignDependency);
    ExpectIterationEdges(_DomInternalFindNextCommand, &topCmdMap, &foreignCommand);
}

TEST(DomExecCommand, DispatchesByNameWithoutCase)
{
    struct Case {
        const char16_t* command;
        int handled;
        BVRESULT result;
        const char* called; // "" when no handler runs
        bool secondPassed;
    };
    const Case cases[] = {
        {u"open", 1, 7, "Open", false},
        {u"PAIR", 1, 8, "Pair", true},
        {u"tRiPlE", 1, 8, "Pair", true},
        {u"Odd", 0, BV_OK, "", false},             // kind 4: found, nothing run
        {u"deep", 1, 9, "Deep", false},            // on the base level
        {u"Ope", 0, DOM_E_NOINTERFACE, "", false}, // a prefix is no match
        {u"", 0, DOM_E_NOINTERFACE, "", false},
    };
    // Only the addresses of a and b matter; handlers must receive exactly these pointers.
    int a = 0;
    int b = 0;
    for (const Case& c : cases) {
        // The command text is char16_t, so the trace names a case by its index instead.
        SCOPED_TRACE(testing::Message() << "command #" << (&c - cases));
        // A fresh target for each case keeps the recorded name and pointers empty until a handler
        // runs; Release at the end frees it.
        auto* target = new CCommandTarget;
        // Starting at -1 shows that every case writes the handled flag, including misses and kind
        // 4.
        int handled = -1;
        EXPECT_EQ(_DomInternalExecCommand(handled, &topCmdMap, target, c.command, &a, &b), c.result);
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(target->called, c.called);
        // Pointers are checked only when a handler ran; one-argument kinds must receive null as
        // the second argument.
        if (*c.called != '\0') {
            EXPECT_EQ(target->self, target);
            EXPECT_EQ(target->first, &a);
            EXPECT_EQ(target->second, c.secondPassed ? &b : nullptr);
        }
        target->Release();
    }
}

// Neither a null object nor a null map may run a handler; both give DOM_E_POINTER with handled set
// to 0.
TEST(DomExecCommand, NullObjectOrMapAnswersPointerUnhandled)
{
    auto* target = new CCommandTarget;
    int handled = -1;
    EXPECT_EQ(_DomInternalExecCommand(handled, &topCmdMap, nullptr, u"Open", nullptr, nullptr), DOM_E_POINTER);
    EXPECT_EQ(handled, 0);
    handled = -1;
    EXPECT_EQ(_DomInternalExecCommand(handled, nullptr, target, u"Open", nullptr, nullptr), DOM_E_POINTER);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(target->called, "");
    target->Release();
}

} // namespace
