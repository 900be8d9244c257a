// The map functions: interface lookup, entry iteration and command dispatch
// over the constant maps that classes declare.
#include "bvdom.h"
#include "bvtext.h"
#include "domguard.h"

#include <cstdint>

namespace {

bool IsEnd(const BVDOM_IFMAP_ENTRY& e) { return e.iid == nullptr; }
bool IsEnd(const BVDOM_DPMAP_ENTRY& e) { return e.first == 0; }
bool IsEnd(const BVDOM_CMDMAP_ENTRY& e) { return e.kind == 0; }

// Walks every entry of every map of the chain; answers the first entry for
// a null *entry, else the one right after *entry (compared by address).
template <class Map, class Entry>
BVRESULT FindNextEntry(const Map* map, const Entry** entry)
{
    if (entry == nullptr)
        return DOM_E_INVALIDARG;
    // Iteration keeps no state: the cursor is the last entry handed out. Example: with levels
    // A{a1,a2} and B{b1}, a previous of a2 sets take on the last step in A, so b1 is answered. A
    // previous of b1 runs off the end and the call answers DOM_E_NOINTERFACE. A pointer that
    // matches no entry ends the walk the same way.
    const Entry* previous = *entry;
    *entry = nullptr;
    bool take = previous == nullptr;
    for (const Map* level = map; level != nullptr; level = level->next) {
        // A level with no entries is skipped, but its next level is still searched.
        if (level->entries == nullptr)
            continue;
        for (const Entry* e = level->entries; !IsEnd(*e); ++e) {
            if (take) {
                *entry = e;
                return BV_OK;
            }
            take = e == previous;
        }
    }
    return DOM_E_NOINTERFACE;
}

BVRESULT RunCommand(int& handled, const BVDOM_CMDMAP_ENTRY& e, CBVObject* object, void* first, void* second)
{
    // handled tells whether the matching entry actually ran a handler; it is cleared again for an
    // unknown kind and for a missing handler.
    handled = 1;
    switch (e.kind) {
    case 1:
        if (e.handler.one == nullptr)
            break;
        return (object->*e.handler.one)(first);
    case 2:
    case 3:
        if (e.handler.two == nullptr)
            break;
        return (object->*e.handler.two)(first, second);
    default:
        handled = 0;
        // An entry of an unknown kind counts as not handled but still reports BV_OK.
        return BV_OK;
    }
    // A named command without a handler cannot run.
    handled = 0;
    return DOM_E_POINTER;
}

} // namespace

BVRESULT _DomInternalQueryInterface(const _DOM_IFMAP* map, const GUID& iid, void* object, void** out)
{
    if (map == nullptr)
        return DOM_E_POINTER;
    // An object is needed only when a pointer is to be stored; with both null the call just tests
    // membership.
    if (object == nullptr && out != nullptr)
        return DOM_E_POINTER;
    const bool store = object != nullptr && out != nullptr;
    if (store)
        *out = nullptr;
    auto* at = static_cast<unsigned char*>(object);
    for (const _DOM_IFMAP* level = map; level != nullptr; level = level->next) {
        if (level->entries != nullptr) {
            for (const BVDOM_IFMAP_ENTRY* e = level->entries; e->iid != nullptr; ++e) {
                if (*e->iid == iid) {
                    if (store)
                        *out = at + e->offset;
                    return BV_OK;
                }
            }
        }
        // adjust is applied after a level is searched, moving the pointer into the base part that
        // the next level describes, so that level's offsets are relative to that base. Example:
        // adjust 16 and a base entry offset of 8 give object + 24.
        if (at != nullptr)
            at += level->adjust;
    }
    return DOM_E_NOINTERFACE;
}

BVRESULT _DomInternalFindNextInterface(const _DOM_IFMAP* map, const BVDOM_IFMAP_ENTRY** entry)
{
    return FindNextEntry(map, entry);
}

BVRESULT _DomInternalFindNextDependency(const _DOM_DPMAP* map, const BVDOM_DPMAP_ENTRY** entry)
{
    return FindNextEntry(map, entry);
}

BVRESULT _DomInternalFindNextCommand(const _DOM_CMDMAP* map, const BVDOM_CMDMAP_ENTRY** entry)
{
    return FindNextEntry(map, entry);
}

BVRESULT _DomInternalExecCommand(int& handled, const _DOM_CMDMAP* map, CBVObject* object, const char16_t* command,
                                 void* first, void* second)
{
    handled = 0;
    if (object == nullptr || map == nullptr || command == nullptr)
        return DOM_E_POINTER;
    // The handler is the object's own code: whatever it throws stays here.
    return GuardCall(BV_FAIL, [&]() -> BVRESULT {
        for (const _DOM_CMDMAP* level = map; level != nullptr; level = level->next) {
            if (level->entries == nullptr)
                continue;
            for (const BVDOM_CMDMAP_ENTRY* e = level->entries; e->kind != 0; ++e) {
                // Entries without names never match, and the first case-insensitive match wins, so
                // a derived level hides a base command of the same name.
                if (e->name != nullptr && bvtext::CompareNoCase(e->name, command) == 0)
                    return RunCommand(handled, *e, object, first, second);
            }
        }
        return DOM_E_NOINTERFACE;
    });
}
