// The process-wide list of static module values. Nothing reads it; it is
// kept for modules that announce themselves this way.
#include "bvdom.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

struct StaticModuleList {
    std::mutex lock;
    std::vector<std::pair<uint32_t, uint32_t>> values;
};

StaticModuleList& StaticModules()
{
    static StaticModuleList list;
    return list;
}

} // namespace

void BVDOM_RegisterStaticModule(uint32_t value1, uint32_t value2)
{
    try {
        StaticModuleList& list = StaticModules();
        std::lock_guard<std::mutex> guard(list.lock);
        list.values.emplace_back(value1, value2);
    } catch (...) {
        // Out of memory: the pair is not kept; nobody reads the list.
    }
}
