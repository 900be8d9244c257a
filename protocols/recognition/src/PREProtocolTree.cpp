// The protocol display tree: records, the lazily built visible nodes, and
// the built-in hierarchy, kept as data in PREProtocolTree.inc.
#include "PREProtocolTree.h"

#include "PREEngine.h"
#include "bvtext.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace {

// Links inside links are resolved to this depth at most, so that a table
// that (directly or not) links itself cannot exhaust the stack.
constexpr unsigned kMaxLinkDepth = 32;

bool SameName(const char16_t* a, const char16_t* b)
{
    return a && b && bvtext::Compare(a, b) == 0;
}

// Deletes a chain with everything below it: each element's children are
// spliced in front of its successors before it goes, so the chain shrinks
// from the front and nothing recurses however long or deep it is.
template <class T>
void DestroySpliced(T* item, T* T::*next, T* T::*firstChild)
{
    while (item) {
        if (item->*firstChild) {
            T* last = item->*firstChild;
            while (last->*next)
                last = last->*next;
            last->*next = item->*next;
            item->*next = item->*firstChild;
            item->*firstChild = nullptr;
        }
        T* following = item->*next;
        item->*next = nullptr;
        delete item;
        item = following;
    }
}

}  // namespace

// ---- Records ------------------------------------------------------------------

CProtoTreeItem::CProtoTreeItem(PRETreeKind kind_, uint16_t number_, const char16_t* name_)
    : kind(kind_), number(number_), name(name_ ? name_ : u"")
{
}

CProtoTreeItem::~CProtoTreeItem()
{
    DestroyTreeItems(firstChild);
    DestroyTreeItems(next);
}

CProtoTreeItem* CProtoTreeItem::AddChild(PRETreeKind kind_, uint16_t number_, const char16_t* name_)
{
    CProtoTreeItem* item = new CProtoTreeItem(kind_, number_, name_);
    item->next = firstChild;
    firstChild = item;
    return item;
}

CProtoTreeItem* CProtoTreeItem::AddSibling(PRETreeKind kind_, uint16_t number_, const char16_t* name_)
{
    CProtoTreeItem* item = new CProtoTreeItem(kind_, number_, name_);
    item->next = next;
    next = item;
    return item;
}

void DestroyTreeItems(CProtoTreeItem* item)
{
    DestroySpliced(item, &CProtoTreeItem::next, &CProtoTreeItem::firstChild);
}

CProtoTreeItem* FindNamedTableNode(const char16_t* name, CProtoTreeItem* start)
{
    if (!name || !name[0])
        return nullptr;
    if (!start)
        start = PREEngine().TreeRoot();
    for (CProtoTreeItem* item = start; item; item = item->next) {
        if (item->kind == PRE_TREE_TABLE && SameName(item->name, name))
            return item;
        if (item->firstChild)
            if (CProtoTreeItem* found = FindNamedTableNode(name, item->firstChild))
                return found;
    }
    return nullptr;
}

// ---- The built-in hierarchy -----------------------------------------------------

namespace {

struct PRETreeRow {
    unsigned level;  // 0 for the top-level chain
    PRETreeKind kind;
    uint16_t number;
    const char16_t* name;  // null: the protocol's catalogue name
};

#define PRE_TREE_ROW(level, kind, number, name) {level, kind, number, name},
const PRETreeRow s_builtInTree[] = {
#include "PREProtocolTree.inc"
};
#undef PRE_TREE_ROW

constexpr unsigned kMaxTreeLevel = 8;

// Label of a protocol record: the built-in row's name (the tree stores
// numbers only, so a number the catalogue lacks gets an empty label).
const char16_t* BuiltInLabel(uint16_t number)
{
    const BVPRE_PROTOCOL_INFO* end = g_preBuiltInProtocols + g_preBuiltInProtocolCount;
    const BVPRE_PROTOCOL_INFO* row = std::lower_bound(
        g_preBuiltInProtocols, end, number,
        [](const BVPRE_PROTOCOL_INFO& info, uint16_t wanted) { return info.number < wanted; });
    return row != end && row->number == number ? row->name : u"";
}

}  // namespace

CProtoTreeItem* BuildBuiltInProtocolTree()
{
    CProtoTreeItem* root = nullptr;
    // The last record made at each level; a row joins the list of the level
    // above when its own level has no record since that one.
    CProtoTreeItem* last[kMaxTreeLevel + 1] = {};
    try {
        for (const PRETreeRow& row : s_builtInTree) {
            const char16_t* name = row.name ? row.name : BuiltInLabel(row.number);
            CProtoTreeItem* item;
            if (last[row.level])
                item = last[row.level]->AddSibling(row.kind, row.number, name);
            else if (row.level == 0)
                item = root = new CProtoTreeItem(row.kind, row.number, name);
            else
                item = last[row.level - 1]->AddChild(row.kind, row.number, name);
            last[row.level] = item;
            std::fill(last + row.level + 1, last + kMaxTreeLevel + 1, nullptr);
        }
    } catch (...) {
        DestroyTreeItems(root);
        throw;
    }
    return root;
}

// ---- Visible nodes --------------------------------------------------------------

CProtoNodeImpl::CProtoNodeImpl(const CProtoTreeItem* record, CProtoNodeImpl* parent, const CProtoTreeItem* tree)
    : m_record(record), m_parent(parent), m_tree(tree)
{
}

CProtoNodeImpl::~CProtoNodeImpl()
{
    DestroyChain(m_firstChild);
    DestroyChain(m_next);
}

void CProtoNodeImpl::DestroyChain(CProtoNodeImpl* node)
{
    DestroySpliced(node, &CProtoNodeImpl::m_next, &CProtoNodeImpl::m_firstChild);
}

CProtoNodeImpl* CProtoNodeImpl::MakeChain(const std::vector<const CProtoTreeItem*>& records, CProtoNodeImpl* parent,
                                          const CProtoTreeItem* tree)
{
    CProtoNodeImpl* head = nullptr;
    CProtoNodeImpl* tail = nullptr;
    try {
        for (const CProtoTreeItem* record : records) {
            CProtoNodeImpl* node = new CProtoNodeImpl(record, parent, tree);
            (tail ? tail->m_next : head) = node;
            tail = node;
        }
    } catch (...) {
        DestroyChain(head);
        throw;
    }
    return head;
}

CProtoNodeImpl* CProtoNodeImpl::BuildTopLevel(const CProtoTreeItem* tree)
{
    std::vector<const CProtoTreeItem*> shown;
    for (const CProtoTreeItem* item = tree; item; item = item->next)
        if (item->kind != PRE_TREE_TABLE)
            shown.push_back(item);
    return MakeChain(shown, nullptr, tree);
}

const CProtoTreeItem* CProtoNodeImpl::FindTable(const char16_t* name) const
{
    for (const CProtoTreeItem* item = m_tree; item; item = item->next)
        if (item->kind == PRE_TREE_TABLE && SameName(item->name, name))
            return item;
    return nullptr;
}

// The node's own list keeps the order of its records. A group or link
// contributes its records' blocks each put in front of those before it, so
// a table shows in reverse, flattened through nested groups and links.
void CProtoNodeImpl::AppendShown(const CProtoTreeItem* first, unsigned depth,
                                 std::vector<const CProtoTreeItem*>& out) const
{
    if (depth == 0) {
        for (const CProtoTreeItem* item = first; item; item = item->next)
            AppendItem(item, depth, out);
        return;
    }
    std::vector<const CProtoTreeItem*> list;
    for (const CProtoTreeItem* item = first; item; item = item->next)
        list.push_back(item);
    for (auto item = list.rbegin(); item != list.rend(); ++item)
        AppendItem(*item, depth, out);
}

void CProtoNodeImpl::AppendItem(const CProtoTreeItem* item, unsigned depth,
                                std::vector<const CProtoTreeItem*>& out) const
{
    switch (item->kind) {
    case PRE_TREE_PROTOCOL:
    case PRE_TREE_SUBTYPE:
        out.push_back(item);
        break;
    case PRE_TREE_GROUP:
        if (depth < kMaxLinkDepth)
            AppendShown(item->firstChild, depth + 1, out);
        break;
    case PRE_TREE_LINK: {
        const CProtoTreeItem* table = FindTable(item->name);
        if (table && depth < kMaxLinkDepth)
            AppendShown(table->firstChild, depth + 1, out);
        break;
    }
    case PRE_TREE_TABLE:
        break;
    }
}

// Iterative, so that the depth is the caller's alone: each level holds the
// rest of its list, as built nodes or, where nothing is built, as records.
void CProtoNodeImpl::Walk(unsigned levels, BVPRE_PROTOCOL_TREE_VISITOR visit, void* context) const
{
    struct Level {
        const CProtoNodeImpl* node = nullptr;
        std::vector<const CProtoTreeItem*> records;
        size_t next = 0;
    };
    std::vector<Level> stack;
    auto open = [&](const CProtoNodeImpl* built, const CProtoTreeItem* record) {
        Level level;
        if (built && built->m_firstChild)
            level.node = built->m_firstChild;
        else
            AppendShown(record->firstChild, 0, level.records);
        stack.push_back(std::move(level));
    };
    if (levels == 0)
        return;
    open(this, m_record);
    while (!stack.empty()) {
        Level& top = stack.back();
        const CProtoNodeImpl* node = top.node;
        const CProtoTreeItem* record;
        if (node) {
            record = node->m_record;
            top.node = node->m_next;
        } else if (top.next < top.records.size()) {
            record = top.records[top.next++];
        } else {
            stack.pop_back();
            continue;
        }
        const unsigned level = static_cast<unsigned>(stack.size());
        const int answer = visit(context, record->number, level);
        if (answer < 0)
            return;
        if (answer > 0 && level < levels)
            open(node, record);
    }
}

int32_t CProtoNodeImpl::CountList(const CProtoTreeItem* first, unsigned depth) const
{
    int32_t count = 0;
    for (const CProtoTreeItem* item = first; item; item = item->next)
        count += CountItem(item, depth);
    return count;
}

int32_t CProtoNodeImpl::CountItem(const CProtoTreeItem* item, unsigned depth) const
{
    switch (item->kind) {
    case PRE_TREE_PROTOCOL:
    case PRE_TREE_SUBTYPE:
        return 1;
    case PRE_TREE_GROUP:
        return depth < kMaxLinkDepth ? CountList(item->firstChild, depth + 1) : 0;
    case PRE_TREE_LINK: {
        const CProtoTreeItem* table = FindTable(item->name);
        return table && depth < kMaxLinkDepth ? CountList(table->firstChild, depth + 1) : 0;
    }
    case PRE_TREE_TABLE:
        break;
    }
    return 0;
}

uint16_t CProtoNodeImpl::GetProtocolNumber()
{
    return m_record->number;
}

CPREProtocolNode* CProtoNodeImpl::GetParent()
{
    return m_parent;
}

CPREProtocolNode* CProtoNodeImpl::GetNextSibling()
{
    return m_next;
}

// Builds under the engine lock: the records may gain entries from a custom
// table on another thread, and two first calls must not both build.
CPREProtocolNode* CProtoNodeImpl::GetFirstChild()
{
    try {
        std::lock_guard<std::recursive_mutex> guard(PREEngine().Lock());
        if (!m_firstChild) {
            std::vector<const CProtoTreeItem*> shown;
            AppendShown(m_record->firstChild, 0, shown);
            m_firstChild = MakeChain(shown, this, m_tree);
        }
        return m_firstChild;
    } catch (...) {
        // Out of memory: nothing was kept, the next call tries again.
        return nullptr;
    }
}

int32_t CProtoNodeImpl::GetChildCount()
{
    try {
        std::lock_guard<std::recursive_mutex> guard(PREEngine().Lock());
        if (!m_firstChild)
            return CountList(m_record->firstChild, 0);
        int32_t count = 0;
        for (const CProtoNodeImpl* node = m_firstChild; node; node = node->m_next)
            ++count;
        return count;
    } catch (...) {
        return 0;
    }
}

// ---- The exported node class --------------------------------------------------

CPREProtocolNode::CPREProtocolNode() = default;
CPREProtocolNode::CPREProtocolNode(const CPREProtocolNode&) = default;
CPREProtocolNode& CPREProtocolNode::operator=(const CPREProtocolNode&) = default;
CPREProtocolNode::~CPREProtocolNode() = default;

BV_EXTERN_C BVPRE_API CPREProtocolNode* BVPRE_GetProtocolRoot()
{
    try {
        return PREEngine().GetProtocolRoot();
    } catch (...) {
        return nullptr;
    }
}

BV_EXTERN_C BVPRE_API int BVPRE_WalkProtocolTree(CPREProtocolNode* node, unsigned levels,
                                                 BVPRE_PROTOCOL_TREE_VISITOR visit, void* context)
{
    const auto* own = dynamic_cast<const CProtoNodeImpl*>(node);
    if (!own || !visit)
        return 0;
    try {
        // The records may gain entries from a custom table on another thread.
        std::lock_guard<std::recursive_mutex> guard(PREEngine().Lock());
        own->Walk(levels, visit, context);
        return 1;
    } catch (...) {
        return 0;
    }
}
