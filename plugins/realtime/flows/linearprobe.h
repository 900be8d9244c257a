// Removal from an index of open addressing with linear probing and no
// tombstones (-1 marks a free place): the entries behind the freed place
// move up into it when it lies between their home and where they stand.
#pragma once

#include <cstddef>
#include <cstdint>

// Frees index[gap]; homeOf(entry) is the home place of an entry, and the
// index has mask + 1 places.
template <class HomeOf>
void EraseFromLinearProbe(int32_t* index, size_t mask, size_t gap, HomeOf homeOf)
{
    index[gap] = -1;
    for (size_t at = (gap + 1) & mask; index[at] >= 0; at = (at + 1) & mask) {
        const size_t wanted = homeOf(index[at]);
        const bool staysBehindGap = gap <= at ? (wanted > gap && wanted <= at) : (wanted > gap || wanted <= at);
        if (staysBehindGap)
            continue;
        index[gap] = index[at];
        index[at] = -1;
        gap = at;
    }
}
