// The protocol display tree: the stored records (groups, named tables,
// links, protocols and sub-types) and the visible nodes built from them one
// child list at a time.
#pragma once

#include "bvpre.h"

#include <cstdint>
#include <vector>

enum PRETreeKind : int32_t {
    PRE_TREE_PROTOCOL = 0,
    PRE_TREE_GROUP = 1,
    PRE_TREE_SUBTYPE = 2,
    PRE_TREE_TABLE = 3,  // a top-level list shown only through links
    PRE_TREE_LINK = 4,   // stands for the records of the table of its name
};

// Number of named tables and links.
constexpr uint16_t kPreTreeNoProtocol = 65535;

// One stored record. It owns its child list and the records after it.
// Names are constant texts of the library (or empty).
class CProtoTreeItem {
public:
    CProtoTreeItem(PRETreeKind kind, uint16_t number, const char16_t* name);
    ~CProtoTreeItem();
    CProtoTreeItem(const CProtoTreeItem&) = delete;
    CProtoTreeItem& operator=(const CProtoTreeItem&) = delete;

    // New record placed first in this record's child list.
    CProtoTreeItem* AddChild(PRETreeKind kind, uint16_t number, const char16_t* name);
    // New record placed directly after this one.
    CProtoTreeItem* AddSibling(PRETreeKind kind, uint16_t number, const char16_t* name);

    PRETreeKind kind;
    uint16_t number;
    const char16_t* name;
    CProtoTreeItem* next = nullptr;
    CProtoTreeItem* firstChild = nullptr;
};

// A visible node. It owns its child list and the nodes after it; the
// record and the parent are not owned. `tree` is the head of the top-level
// chain through which links of this tree are resolved.
class CProtoNodeImpl final : public CPREProtocolNode {
public:
    CProtoNodeImpl(const CProtoTreeItem* record, CProtoNodeImpl* parent, const CProtoTreeItem* tree);
    ~CProtoNodeImpl() override;

    uint16_t GetProtocolNumber() override;
    CPREProtocolNode* GetParent() override;
    CPREProtocolNode* GetNextSibling() override;
    CPREProtocolNode* GetFirstChild() override;
    int32_t GetChildCount() override;

    // The top-level list of a tree: one node per record that is not a
    // named table. Null when there is none. Throws on allocation failure.
    static CProtoNodeImpl* BuildTopLevel(const CProtoTreeItem* tree);
    // Deletes a chain of nodes with everything below it, without recursing
    // along the chain.
    static void DestroyChain(CProtoNodeImpl* first);

    // Visits the nodes below this one down to `levels` levels (see
    // BVPRE_WalkProtocolTree): built lists as they stand, the rest as
    // GetFirstChild would build it now. Throws on allocation failure.
    void Walk(unsigned levels, BVPRE_PROTOCOL_TREE_VISITOR visit, void* context) const;

private:
    // The records shown by the child list of a record with this first
    // child, in the list's order; `depth` counts the groups and links
    // passed through.
    void AppendShown(const CProtoTreeItem* first, unsigned depth, std::vector<const CProtoTreeItem*>& out) const;
    void AppendItem(const CProtoTreeItem* item, unsigned depth, std::vector<const CProtoTreeItem*>& out) const;
    // A chain of new nodes for these records. Throws on allocation failure
    // (nothing is left behind).
    static CProtoNodeImpl* MakeChain(const std::vector<const CProtoTreeItem*>& records, CProtoNodeImpl* parent,
                                     const CProtoTreeItem* tree);
    int32_t CountItem(const CProtoTreeItem* item, unsigned depth) const;
    int32_t CountList(const CProtoTreeItem* first, unsigned depth) const;
    const CProtoTreeItem* FindTable(const char16_t* name) const;

    const CProtoTreeItem* m_record;
    CProtoNodeImpl* m_parent;
    CProtoNodeImpl* m_next = nullptr;
    CProtoNodeImpl* m_firstChild = nullptr;
    const CProtoTreeItem* m_tree;
};

// Deletes a chain of records with everything below it, without recursing
// along the chain.
void DestroyTreeItems(CProtoTreeItem* first);

// First named table of that name, depth-first from `start`; null for a
// null or empty name or no match.
CProtoTreeItem* FindNamedTableNode(const char16_t* name, CProtoTreeItem* start);

// The built-in hierarchy as a new chain of top-level records. Throws on
// allocation failure (nothing is left behind).
CProtoTreeItem* BuildBuiltInProtocolTree();
