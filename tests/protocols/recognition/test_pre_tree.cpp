// The protocol display tree: the stored built-in records and the visible
// nodes built from them on demand.
#include "PREEngine.h"
#include "PREProtocolTree.h"
#include "PRESettings.h"
#include "../../test_case_names.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<unsigned> ChildNumbers(CPREProtocolNode* node)
{
    std::vector<unsigned> numbers;
    for (CPREProtocolNode* child = node->GetFirstChild(); child; child = child->GetNextSibling())
        numbers.push_back(child->GetProtocolNumber());
    return numbers;
}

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
    void SetUp() override { BVPRE_ResetProtoInfoAndLookupTable(); }
};

TEST_F(ProtocolTree, RootIsStableUntilAReset)
{
    CPREProtocolNode* root = BVPRE_GetProtocolRoot();
    ASSERT_NE(root, nullptr);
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

std::string ChildListName(const ::testing::TestParamInfo<ChildListCase>& info)
{
    return testcasenames::CaseName(info.param.what, info.index);
}

class ChildList : public ::testing::TestWithParam<ChildListCase> {
protected:
    void SetUp() override { BVPRE_ResetProtoInfoAndLookupTable(); }
};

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
    ChildListName);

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
    ASSERT_EQ(list.size(), 80u);
    EXPECT_EQ(list[78]->kind, PRE_TREE_LINK);
    EXPECT_EQ(std::u16string(list[78]->name), u"TCP/UDP Children");
    EXPECT_EQ(list[79]->number, 699);
    EXPECT_EQ(FindNamedTableNode(u"tcp children", tree.get()), nullptr) << "names compare with case";
    EXPECT_EQ(FindNamedTableNode(u"", tree.get()), nullptr);
}

TEST(ProtocolTreeRecords, AddChildGoesFirstAndAddSiblingGoesBetween)
{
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
TEST_F(ProtocolTree, CustomBindingShowsUnderNodesExpandedLater)
{
    CPREProtocolNode* tcpBefore = NodeAt(2, {3, 14, 600});
    ASSERT_NE(tcpBefore, nullptr);
    ASSERT_EQ(ChildNumbers(tcpBefore).size(), 209u);

    ASSERT_EQ(BVPRE_SetCustomLookupTables(u"<lookupTables><lookupTable name=\"TcpPortTable\">"
                                          u"<item entries=\"4242\">1040</item></lookupTable></lookupTables>"),
              1);
    EXPECT_EQ(tcpBefore->GetChildCount(), 209) << "a built list does not change";
    CPREProtocolNode* tcpAfter = NodeAt(2, {3, 14, 14, 600});
    ASSERT_NE(tcpAfter, nullptr);
    const std::vector<unsigned> children = ChildNumbers(tcpAfter);
    ASSERT_EQ(children.size(), 210u);
    EXPECT_EQ(children.back(), 1040u);
    BVPRE_ResetProtoInfoAndLookupTable();
}

}  // namespace
