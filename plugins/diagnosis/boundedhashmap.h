// A hash map of integer keys that keeps its entries in one or two order
// lists (oldest first) and never holds more than a fixed number of them.
// Look-up, insertion, removal and moving an entry to the end of a list are
// constant time; nodes come from a pool that grows by doubling up to the
// bound and is reused, and the key index is a library hash table. The owner
// decides which entry leaves when the table is full.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <vector>

template <class Key, class Value, int OrderLists = 1>
class CBoundedHashMap {
public:
    explicit CBoundedHashMap(uint32_t bound) : m_bound(bound) { clear(); }

    uint32_t size() const { return m_size; }
    uint32_t bound() const { return m_bound; }
    uint32_t listSize(int list) const { return m_listSize[list]; }

    Value* find(Key key)
    {
        const uint32_t node = findNode(key);
        return node == kNil ? nullptr : &m_nodes[node].value;
    }

    // The key must be absent; the entry goes to the end of `list`. Null when
    // the table already holds `bound` entries.
    Value* insert(Key key, const Value& value, int list = 0)
    {
        if (m_size >= m_bound)
            return nullptr;
        uint32_t node = m_free;
        if (node != kNil) {
            m_free = m_nodes[node].next;
        } else {
            node = static_cast<uint32_t>(m_nodes.size());
            m_nodes.emplace_back();
        }
        Node& n = m_nodes[node];
        n.key = key;
        n.value = value;
        n.list = static_cast<uint8_t>(list);
        m_index.emplace(key, node);
        linkAtEnd(node, list);
        ++m_size;
        return &n.value;
    }

    bool remove(Key key)
    {
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return false;
        const uint32_t node = found->second;
        m_index.erase(found);
        unlink(node);
        m_nodes[node].next = m_free;
        m_free = node;
        --m_size;
        return true;
    }

    // Moves the entry to the end of `list` (which may be another list).
    void moveToEnd(Key key, int list)
    {
        const uint32_t node = findNode(key);
        if (node != kNil)
            moveNodeToEnd(node, list);
    }

    // The same for a value that find() or insert() returned: no look-up.
    void moveToEnd(Value* value, int list)
    {
        const char* node = reinterpret_cast<const char*>(value) - offsetof(Node, value);
        moveNodeToEnd(static_cast<uint32_t>(reinterpret_cast<const Node*>(node) - m_nodes.data()), list);
    }

private:
    void moveNodeToEnd(uint32_t node, int list)
    {
        unlink(node);
        m_nodes[node].list = static_cast<uint8_t>(list);
        linkAtEnd(node, list);
    }

public:
    // The oldest key of a list; false when the list is empty.
    bool oldest(int list, Key* key) const
    {
        if (m_head[list] == kNil)
            return false;
        *key = m_nodes[m_head[list]].key;
        return true;
    }

    // Keys of a list, oldest first (tests and diagnostics).
    std::vector<Key> keys(int list = 0) const
    {
        std::vector<Key> out;
        for (uint32_t node = m_head[list]; node != kNil; node = m_nodes[node].next)
            out.push_back(m_nodes[node].key);
        return out;
    }

    // Forgets every entry; the pool keeps its memory for the next run.
    void clear()
    {
        m_nodes.clear();
        m_index.clear();
        m_free = kNil;
        m_size = 0;
        for (int list = 0; list < OrderLists; ++list) {
            m_head[list] = m_tail[list] = kNil;
            m_listSize[list] = 0;
        }
    }

private:
    static constexpr uint32_t kNil = 0xFFFFFFFFu;

    struct Node {
        Key key{};
        Value value{};
        uint32_t prev = kNil;
        uint32_t next = kNil;
        uint8_t list = 0;
    };

    uint32_t findNode(Key key) const
    {
        const auto found = m_index.find(key);
        return found == m_index.end() ? kNil : found->second;
    }

    void linkAtEnd(uint32_t node, int list)
    {
        Node& n = m_nodes[node];
        n.prev = m_tail[list];
        n.next = kNil;
        if (m_tail[list] != kNil)
            m_nodes[m_tail[list]].next = node;
        else
            m_head[list] = node;
        m_tail[list] = node;
        ++m_listSize[list];
    }

    void unlink(uint32_t node)
    {
        Node& n = m_nodes[node];
        const int list = n.list;
        if (n.prev != kNil)
            m_nodes[n.prev].next = n.next;
        else
            m_head[list] = n.next;
        if (n.next != kNil)
            m_nodes[n.next].prev = n.prev;
        else
            m_tail[list] = n.prev;
        --m_listSize[list];
    }

    uint32_t m_bound;
    std::vector<Node> m_nodes;
    absl::flat_hash_map<Key, uint32_t> m_index; // key -> node
    uint32_t m_free = kNil;
    uint32_t m_size = 0;
    uint32_t m_head[OrderLists];
    uint32_t m_tail[OrderLists];
    uint32_t m_listSize[OrderLists];
};
