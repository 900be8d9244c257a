// The protocol display tree: the stored built-in records and the visible
// nodes built from them on demand.
#include "PREEngine.h"
#include "PREProtocolTree.h"
#include "PRESettings.h"
#include "../../support/process_memory.h"
#include "../../test_case_names.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// GetFirstChild builds a node's children on demand, so this walk also builds the list that later
// calls see unchanged.
std::vector<unsigned> ChildNumbers(CPREProtocolNode* node)
{
    std::vector<unsigned> numbers;
    for (CPREProtocolNode* child = node->GetFirstChild(); child; child = child->GetNextSibling())
        numbers.push_back(child->GetProtocolNumber());
    return numbers;
}

// A null node gives null, so NodeAt carries a missing step down the rest of the path as null.
CPREProtocolNode* Child(CPREProtocolNode* node, unsigned number)
{
    for (CPREProtocolNode* child = node ? node->GetFirstChild() : nullptr; child; child = child->GetNextSibling())
        if (child->GetProtocolNumber() == number)
            return child;
    return nullptr;
}

// Follows a path of protocol numbers from a top-level node.
CPREProtocolNode* NodeAt(unsigned topLevelIndex, std::vector<unsigned> path)
{
    // The top-level nodes are siblings starting at the root; topLevelIndex counts steps along
    // them.
    CPREProtocolNode* node = BVPRE_GetProtocolRoot();
    for (unsigned i = 0; node && i < topLevelIndex; ++i)
        node = node->GetNextSibling();
    for (unsigned number : path)
        node = Child(node, number);
    return node;
}

// Top-level index 2 is "Ethernet"; Ethernet II (3) leads to "Ethernet II
// Children", which shows "Ethernet Children" with IP (14) in it.
const std::vector<unsigned> kIpUnderEthernet = {3, 14};

class ProtocolTree : public ::testing::Test {
protected:
    // Each test starts on an unbuilt tree with default tables. There is no TearDown, so tests that
    // bind something reset at their end.
    void SetUp() override { BVPRE_ResetProtoInfoAndLookupTable(); }
};

TEST_F(ProtocolTree, RootIsStableUntilAReset)
{
    CPREProtocolNode* root = BVPRE_GetProtocolRoot();
    ASSERT_NE(root, nullptr);
    // Repeated calls return the same top-level list until a reset.
    EXPECT_EQ(BVPRE_GetProtocolRoot(), root);
    CPREProtocolNode* wlanControl = root->GetFirstChild();
    ASSERT_NE(wlanControl, nullptr);

    BVPRE_ResetProtoInfoAndLookupTable();
    CPREProtocolNode* fresh = BVPRE_GetProtocolRoot();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, root) << "a reset builds a new top-level list";
    // Nodes from before the reset stay readable for walkers that still hold them.
    EXPECT_EQ(wlanControl->GetProtocolNumber(), 21);
    EXPECT_EQ(wlanControl->GetChildCount(), 8);
}

struct TopLevelCase {
    unsigned number;
    int childCount;
    std::vector<unsigned> children;
};

// Child counts are known before any child is built and are the same afterwards. Top-level nodes
// have no parent, and each child points back to its top-level node.
TEST_F(ProtocolTree, FourTopLevelNodesWithTheirChildren)
{
    const std::vector<TopLevelCase> expected = {
        {0, 3, {21, 22, 23}},        // 802.11 WLAN
        {0, 1, {4000}},              // 802.15 WPAN
        {0, 4, {5, 3062, 2, 3}},     // Ethernet: ISL, then "Ethernet Table" in reverse
        {8, 3, {31, 32, 33}},        // Token Ring
    };
    std::vector<CPREProtocolNode*> nodes;
    for (CPREProtocolNode* node = BVPRE_GetProtocolRoot(); node; node = node->GetNextSibling())
        nodes.push_back(node);
    ASSERT_EQ(nodes.size(), expected.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i]->GetProtocolNumber(), expected[i].number);
        EXPECT_EQ(nodes[i]->GetParent(), nullptr);
        EXPECT_EQ(nodes[i]->GetChildCount(), expected[i].childCount) << "counted before building";
        EXPECT_EQ(ChildNumbers(nodes[i]), expected[i].children);
        EXPECT_EQ(nodes[i]->GetChildCount(), expected[i].childCount) << "counted after building";
        for (CPREProtocolNode* child = nodes[i]->GetFirstChild(); child; child = child->GetNextSibling())
            EXPECT_EQ(child->GetParent(), nodes[i]);
    }
}

// first and last let a row check both ends of a long list without spelling out the middle.
struct ChildListCase {
    const char* what;
    unsigned topLevel;
    std::vector<unsigned> path;
    int count;
    std::vector<unsigned> first;  // the first children, in order
    std::vector<unsigned> last;   // the last children, in order
};

void PrintTo(const ChildListCase& c, std::ostream* out)
{
    *out << c.what;
}

// Table rows name themselves by their `what`.
template <class Case>
std::string CaseLabel(const ::testing::TestParamInfo<Case>& info)
{
    return testcasenames::CaseName(info.param.what, info.index);
}

// Each row starts on a new tree, on which nothing is built yet.
template <class Case>
class FreshTreeTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { BVPRE_ResetProtoInfoAndLookupTable(); }
};

using ChildList = FreshTreeTest<ChildListCase>;

// Every child of the checked node reports it as parent, including children reached through a
// linked table.
TEST_P(ChildList, ShowsDirectRecordsThenLinkedTablesInReverse)
{
    const ChildListCase& c = GetParam();
    CPREProtocolNode* node = NodeAt(c.topLevel, c.path);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetChildCount(), c.count);
    const std::vector<unsigned> children = ChildNumbers(node);
    ASSERT_EQ(children.size(), static_cast<size_t>(c.count));
    EXPECT_EQ(std::vector<unsigned>(children.begin(), children.begin() + c.first.size()), c.first);
    EXPECT_EQ(std::vector<unsigned>(children.end() - c.last.size(), children.end()), c.last);
    EXPECT_EQ(node->GetChildCount(), c.count);
    for (CPREProtocolNode* child = node->GetFirstChild(); child; child = child->GetNextSibling())
        EXPECT_EQ(child->GetParent(), node) << "also for nodes taken through a link";
}

// IP under IP shows 49 children against 50 under Ethernet Children, because the first child there,
// 500, is left out. A protocol with no records has no children at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChildList,
    ::testing::Values(
        ChildListCase{"802.11 Data", 0, {22}, 12, {223, 241, 220, 224, 228, 227, 225, 226, 222, 221, 13, 2027}, {}},
        ChildListCase{"802.11 Management", 0, {23}, 12, {240, 230, 231, 232, 233, 234}, {229, 237, 238, 239}},
        ChildListCase{"IP under Ethernet Children", 2, kIpUnderEthernet, 50, {500, 599, 517}, {501, 700, 600}},
        ChildListCase{"IP under IP, without the fragment", 2, {3, 14, 14}, 49, {599, 517}, {501, 700, 600}},
        ChildListCase{"TCP under IP Children", 2, {3, 14, 600}, 209, {699, 1037, 467}, {635, 601, 1526}},
        ChildListCase{"UDP under IP Children", 2, {3, 14, 700}, 186, {799, 790, 703, 1037}, {2294, 3001}},
        ChildListCase{"Ethernet II", 2, {3}, 34, {399, 309, 307}, {3042, 16}},
        ChildListCase{"Token Ring MAC", 3, {31}, 25, {2001, 2002}, {2024, 2025}},
        ChildListCase{"a protocol with no records", 3, {32}, 0, {}, {}}),
    CaseLabel<ChildListCase>);

// A node with no records keeps no empty list. Each GetFirstChild call scans again and still finds
// none.
TEST_F(ProtocolTree, EmptyChildListIsScannedAgainEachTime)
{
    CPREProtocolNode* token = NodeAt(3, {32});
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->GetFirstChild(), nullptr);
    EXPECT_EQ(token->GetFirstChild(), nullptr);
    EXPECT_EQ(token->GetChildCount(), 0);
}

// ---- Stored records -----------------------------------------------------------

struct TreeCensus {
    std::map<PRETreeKind, int> kinds;
    std::vector<std::u16string> links;
    std::map<unsigned, std::set<unsigned>> parentsOf;  // protocol -> numbers of the records holding it
    int maxDepth = 0;
};

// Depth-first over firstChild and next, with top-level records at depth 0. A maxDepth of 5
// therefore means six levels of records.
void Census(const CProtoTreeItem* first, const CProtoTreeItem* parent, int depth, TreeCensus& census)
{
    for (const CProtoTreeItem* item = first; item; item = item->next) {
        ++census.kinds[item->kind];
        if (item->kind == PRE_TREE_LINK)
            census.links.push_back(item->name);
        if (parent)
            census.parentsOf[item->number].insert(parent->number);
        census.maxDepth = std::max(census.maxDepth, depth);
        Census(item->firstChild, item, depth + 1, census);
    }
}

TEST(ProtocolTreeRecords, BuiltInTreeHoldsEveryRecordOfTheListing)
{
    std::unique_ptr<CProtoTreeItem> tree(BuildBuiltInProtocolTree());
    ASSERT_NE(tree, nullptr);
    TreeCensus census;
    Census(tree.get(), nullptr, 0, census);
    // 4 groups plus 19 tables make the 23 top-level names below, so every table record sits at top
    // level.
    EXPECT_EQ(census.kinds[PRE_TREE_GROUP], 4);
    EXPECT_EQ(census.kinds[PRE_TREE_TABLE], 19);
    EXPECT_EQ(census.kinds[PRE_TREE_PROTOCOL], 783);
    EXPECT_EQ(census.kinds[PRE_TREE_SUBTYPE], 152);
    EXPECT_EQ(census.kinds[PRE_TREE_LINK], 49);
    EXPECT_EQ(census.maxDepth, 5);

    std::vector<std::u16string> topLevel;
    std::set<std::u16string> tables;
    for (const CProtoTreeItem* item = tree.get(); item; item = item->next) {
        topLevel.push_back(item->name);
        if (item->kind == PRE_TREE_TABLE)
            tables.insert(item->name);
    }
    const std::vector<std::u16string> expectedTopLevel = {
        u"802.11 WLAN", u"802.15 WPAN", u"Ethernet", u"Token Ring", u"802.2 Table", u"AARP Operations",
        u"ARP Operations", u"Ethernet Children", u"Ethernet II Children", u"Ethernet Table", u"IP Children",
        u"IPv6 Children", u"IPX Children", u"NetBIOS SMB", u"PPP Children", u"SCTP Children", u"SCTP Chunks",
        u"TCP Children", u"TCP/UDP Children", u"TCP/UDP NetBIOS Children", u"UDP Children", u"VINES Children",
        u"XNS Children"};
    EXPECT_EQ(topLevel, expectedTopLevel);
    for (const std::u16string& link : census.links)
        EXPECT_TRUE(tables.count(link)) << "a link names one of the tables";
    // A protocol can appear under more than one record: 9004 sits under both 621 and 999.
    EXPECT_EQ(census.parentsOf[9004], (std::set<unsigned>{621, 999})) << "under LPD and Mobile Feixin";
    EXPECT_EQ(tree->number, 0);
}

TEST(ProtocolTreeRecords, TcpChildrenEndsWithTheSharedTableAndOther)
{
    std::unique_ptr<CProtoTreeItem> tree(BuildBuiltInProtocolTree());
    const CProtoTreeItem* tcp = FindNamedTableNode(u"TCP Children", tree.get());
    ASSERT_NE(tcp, nullptr);
    std::vector<const CProtoTreeItem*> list;
    for (const CProtoTreeItem* item = tcp->firstChild; item; item = item->next)
        list.push_back(item);
    // Of TCP Children's 80 records, the link to the shared TCP/UDP table comes second to last and
    // protocol 699 comes last.
    ASSERT_EQ(list.size(), 80u);
    EXPECT_EQ(list[78]->kind, PRE_TREE_LINK);
    EXPECT_EQ(std::u16string(list[78]->name), u"TCP/UDP Children");
    EXPECT_EQ(list[79]->number, 699);
    EXPECT_EQ(FindNamedTableNode(u"tcp children", tree.get()), nullptr) << "names compare with case";
    EXPECT_EQ(FindNamedTableNode(u"", tree.get()), nullptr);
}

TEST(ProtocolTreeRecords, AddChildGoesFirstAndAddSiblingGoesBetween)
{
    // AddChild puts the new item first; AddSibling puts it directly after the item it is called
    // on. Trace: 1, then 1,3, then a->AddSibling(2) gives 1,2,3, and AddChild(9) gives 9,1,2,3. So
    // c (3) stays last.
    std::unique_ptr<CProtoTreeItem> table(new CProtoTreeItem(PRE_TREE_TABLE, kPreTreeNoProtocol, u"T"));
    CProtoTreeItem* a = table->AddChild(PRE_TREE_PROTOCOL, 1, u"");
    CProtoTreeItem* c = a->AddSibling(PRE_TREE_PROTOCOL, 3, u"");
    a->AddSibling(PRE_TREE_PROTOCOL, 2, u"");
    table->AddChild(PRE_TREE_PROTOCOL, 9, u"");
    std::vector<unsigned> numbers;
    for (const CProtoTreeItem* item = table->firstChild; item; item = item->next)
        numbers.push_back(item->number);
    EXPECT_EQ(numbers, (std::vector<unsigned>{9, 1, 2, 3}));
    EXPECT_EQ(c->next, nullptr);
}

// A protocol bound into a table where it had no key joins the table's
// children node: shown under nodes expanded afterwards only.
// The TCP node under IP under Ethernet II with its 209 children built, then
// port 4242 bound to protocol 1040 in "TcpPortTable"; null on failure.
CPREProtocolNode* TcpBuiltBeforeABinding()
{
    // The TCP node under IP under Ethernet II. ChildNumbers builds its 209 children before the
    // binding is made.
    CPREProtocolNode* tcp = NodeAt(2, {3, 14, 600});
    if (!tcp || ChildNumbers(tcp).size() != 209u ||
        BVPRE_SetCustomLookupTables(u"<lookupTables><lookupTable name=\"TcpPortTable\">"
                                    u"<item entries=\"4242\">1040</item></lookupTable></lookupTables>") != 1) {
        // ADD_FAILURE is used because gtest's ASSERT macros work only in functions returning void.
        ADD_FAILURE() << "no TCP node of 209 children, or the binding was refused";
        return nullptr;
    }
    return tcp;
}

TEST_F(ProtocolTree, CustomBindingShowsUnderNodesExpandedLater)
{
    CPREProtocolNode* tcpBefore = TcpBuiltBeforeABinding();
    ASSERT_NE(tcpBefore, nullptr);
    // A list built before the binding stays at 209 children.
    EXPECT_EQ(tcpBefore->GetChildCount(), 209) << "a built list does not change";
    // The TCP node under IP under IP is not built yet. Building it now picks up the binding,
    // giving 210 children with 1040 last.
    CPREProtocolNode* tcpAfter = NodeAt(2, {3, 14, 14, 600});
    ASSERT_NE(tcpAfter, nullptr);
    const std::vector<unsigned> children = ChildNumbers(tcpAfter);
    ASSERT_EQ(children.size(), 210u);
    EXPECT_EQ(children.back(), 1040u);
    // The fixture has no TearDown, so the reset here keeps the binding from outliving the test.
    BVPRE_ResetProtoInfoAndLookupTable();
}

// ---- Walks that keep nothing ----------------------------------------------------

using Visits = std::vector<std::pair<unsigned, unsigned>>;  // number, level

// What GetFirstChild and GetNextSibling give below node, to `levels` levels.
void NodeWalk(CPREProtocolNode* node, unsigned level, unsigned levels, Visits& visits)
{
    if (level > levels)
        return;
    for (CPREProtocolNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        visits.emplace_back(child->GetProtocolNumber(), level);
        NodeWalk(child, level + 1, levels, visits);
    }
}

struct Recorder {
    Visits visits;
    int answer = 1;  // what every visit answers
};

// The visitor callback. Its answer steers the walk: 1 goes on, 0 passes the node's children by,
// and -1 ends the walk.
int Record(void* context, unsigned short number, unsigned level)
{
    auto* recorder = static_cast<Recorder*>(context);
    recorder->visits.emplace_back(number, level);
    return recorder->answer;
}

Visits Walked(CPREProtocolNode* node, unsigned levels, int answer = 1)
{
    Recorder recorder;
    recorder.answer = answer;
    // The walk returns 1 even when the visitor ends it early with -1.
    EXPECT_EQ(BVPRE_WalkProtocolTree(node, levels, Record, &recorder), 1);
    return recorder.visits;
}

struct WalkCase {
    const char* what;
    unsigned topLevel;
    std::vector<unsigned> path;
    unsigned levels;
    size_t visits;
};

void PrintTo(const WalkCase& c, std::ostream* out)
{
    *out << c.what;
}

using Walk = FreshTreeTest<WalkCase>;

// The walk reads the records where nothing is built and the built lists
// where they are: before and after the nodes are built it visits what the
// nodes give, in their order.
TEST_P(Walk, VisitsWhatTheNodesGiveBeforeAndAfterTheyAreBuilt)
{
    const WalkCase& c = GetParam();
    CPREProtocolNode* node = NodeAt(c.topLevel, c.path);
    ASSERT_NE(node, nullptr);
    // The first walk runs before NodeWalk builds anything and the second after. Both must equal
    // what the built nodes give.
    const Visits before = Walked(node, c.levels);
    Visits expected;
    NodeWalk(node, 1, c.levels, expected);
    EXPECT_EQ(expected.size(), c.visits);
    EXPECT_EQ(before, expected);
    EXPECT_EQ(Walked(node, c.levels), expected);
}

// With no level nothing is visited, and one level of Ethernet visits its four children. Eight
// levels make 238089 visits, which the memory test relies on.
INSTANTIATE_TEST_SUITE_P(
    Cases, Walk,
    ::testing::Values(WalkCase{"no level", 2, {}, 0, 0},
                      WalkCase{"Ethernet, one level", 2, {}, 1, 4},
                      WalkCase{"Ethernet, four levels", 2, {}, 4, 1780},
                      WalkCase{"802.11 WLAN, five levels", 0, {}, 5, 601},
                      WalkCase{"IP under Ethernet, three levels", 2, kIpUnderEthernet, 3, 1902},
                      WalkCase{"TCP under IP, two levels", 2, {3, 14, 600}, 2, 279},
                      WalkCase{"Ethernet, as deep as the picker goes", 2, {}, 8, 238089},
                      WalkCase{"a protocol with no records", 3, {32}, 3, 0}),
    CaseLabel<WalkCase>);

TEST_F(ProtocolTree, WalkBuildsNothing)
{
    CPREProtocolNode* ethernet = NodeAt(2, {});
    ASSERT_NE(ethernet, nullptr);
    // memoryInUse returning 0 means the allocator cannot report its use, so the test is skipped.
    // The node lookup above is done before measuring, so it is not counted.
    if (torvatest::memoryInUse(torvatest::Memory::Heap) == 0)
        GTEST_SKIP() << "the allocator does not tell what it holds";
    const size_t before = torvatest::memoryInUse(torvatest::Memory::Heap);
    const Visits visits = Walked(ethernet, 8);
    ASSERT_GT(visits.size(), 100000u);
    // The heap may grow only by the visits vector's capacity plus 64 KiB of slack. The walk itself
    // must allocate no nodes.
    const size_t visitsBytes = visits.capacity() * sizeof(visits[0]);
    // Slack for the allocator's own rounding of the record of visits.
    EXPECT_LE(torvatest::memoryInUse(torvatest::Memory::Heap), before + visitsBytes + 65536) << "the walk keeps nothing";

    Visits built;
    NodeWalk(ethernet, 1, 8, built);
    EXPECT_EQ(built, visits);
    // Building the same eight levels through NodeWalk must add more than 8,000,000 bytes beyond
    // both vectors.
    EXPECT_GT(torvatest::memoryInUse(torvatest::Memory::Heap), before + visitsBytes + built.capacity() * sizeof(built[0]) + 8000000)
        << "the nodes of the same walk take megabytes";
}

TEST_F(ProtocolTree, VisitorChoosesWhereTheWalkGoes)
{
    CPREProtocolNode* ethernet = NodeAt(2, {});
    ASSERT_NE(ethernet, nullptr);
    // With 0 the walk visits Ethernet's four children but goes under none of them. With -1 it
    // stops right after the first visit.
    EXPECT_EQ(Walked(ethernet, 4, 0), (Visits{{5, 1}, {3062, 1}, {2, 1}, {3, 1}})) << "0 passes the node's children by";
    EXPECT_EQ(Walked(ethernet, 4, -1), (Visits{{5, 1}})) << "-1 ends the walk";
}

TEST_F(ProtocolTree, WalkNeedsAnEngineNodeAndAVisitor)
{
    // A node type the engine did not create. It answers as a leaf numbered 14, but the walk
    // refuses it.
    class Foreign : public CPREProtocolNode {
    public:
        uint16_t GetProtocolNumber() override { return 14; }
        CPREProtocolNode* GetParent() override { return nullptr; }
        CPREProtocolNode* GetNextSibling() override { return nullptr; }
        CPREProtocolNode* GetFirstChild() override { return nullptr; }
        int32_t GetChildCount() override { return 0; }
    } foreign;
    Recorder recorder;
    EXPECT_EQ(BVPRE_WalkProtocolTree(nullptr, 3, Record, &recorder), 0);
    EXPECT_EQ(BVPRE_WalkProtocolTree(&foreign, 3, Record, &recorder), 0);
    // A null visitor is refused too, and none of the refused calls visits anything.
    EXPECT_EQ(BVPRE_WalkProtocolTree(BVPRE_GetProtocolRoot(), 3, nullptr, nullptr), 0);
    EXPECT_TRUE(recorder.visits.empty());
}

// A list built before a custom binding keeps its children; one that is not
// built yet shows the binding, as GetFirstChild would build it now.
TEST_F(ProtocolTree, WalkFollowsBuiltListsAsTheyStand)
{
    ASSERT_NE(TcpBuiltBeforeABinding(), nullptr);
    // Clears at each level-1 visit and collects level-2 visits, leaving the children of the last
    // level-1 node. TCP (600) is IP's last child, so that list is TCP's.
    auto tcpChildren = [](const Visits& visits) {
        // The children of the last TCP at level 1: what follows it at level 2.
        std::vector<unsigned> children;
        for (const auto& visit : visits) {
            if (visit.second == 1)
                children.clear();
            else if (visit.second == 2)
                children.push_back(visit.first);
        }
        return children;
    };
    // Under Ethernet Children the TCP list was built before the binding, and the walk follows the
    // 209 children it holds.
    EXPECT_EQ(tcpChildren(Walked(NodeAt(2, kIpUnderEthernet), 2)).size(), 209u) << "built before the binding";
    // Under IP under IP nothing is built. The walk reads the records and tables as they stand now
    // and finds 1040 at the end.
    const std::vector<unsigned> later = tcpChildren(Walked(NodeAt(2, {3, 14, 14}), 2));
    ASSERT_EQ(later.size(), 210u);
    EXPECT_EQ(later.back(), 1040u);
    // The reset keeps the binding from outliving the test.
    BVPRE_ResetProtoInfoAndLookupTable();
}

}  // namespace
