/*
 * Intercepts libpcap's pcap_create and pcap_activate by exporting functions of the same names, so
 * the test can stall activations of handles opened on one chosen interface. pcap_create passes
 * through to the real function and records each new handle's source name. pcap_activate looks that
 * name up, and on a match with the held interface waits its turn in the shared Holds state before
 * calling the real activation. The heldactivation functions set the held interface, count the
 * waiters and release them one at a time or all at once.
 */
#include "held_activation.h"

#include <pcap/pcap.h>

#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

namespace {

struct Holds {
    std::mutex lock;
    std::condition_variable changed;
    std::string interface;
    // Source name of each handle created and not yet activated; an activation removes its entry,
    // so a handle is held at most once.
    std::map<pcap_t*, std::string> names;
    int waiting = 0;
    // Waiting activations let go so far, and those that went on.
    int letGo = 0;
    int gone = 0;
};

Holds& holds()
{
    static Holds h;
    return h;
}

// libpcap itself, which the capture module brought in of its own (not into
// the program's scope, where RTLD_NEXT looks).
void* Pcap()
{
    void* found = nullptr;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "/libpcap.so") == nullptr)
                return 0;
            *static_cast<void**>(out) = dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
            return 1;
        },
        &found);
    return found;
}

template <class Function>
Function* Next(const char* name)
{
    static void* pcap = Pcap();
    return reinterpret_cast<Function*>(dlsym(pcap, name));
}

} // namespace

extern "C" __attribute__((visibility("default"))) pcap_t* pcap_create(const char* source, char* error)
{
    static auto* next = Next<pcap_t*(const char*, char*)>("pcap_create");
    pcap_t* p = next(source, error);
    if (p != nullptr && source != nullptr) {
        std::lock_guard<std::mutex> lock(holds().lock);
        holds().names[p] = source;
    }
    return p;
}

extern "C" __attribute__((visibility("default"))) int pcap_activate(pcap_t* p)
{
    static auto* next = Next<int(pcap_t*)>("pcap_activate");
    Holds& h = holds();
    {
        std::unique_lock<std::mutex> lock(h.lock);
        const auto found = h.names.find(p);
        if (found != h.names.end()) {
            const bool held = !h.interface.empty() && found->second == h.interface;
            h.names.erase(found);
            if (held) {
                // In turn: the first to come is the first let go.
                const int turn = h.gone + h.waiting;
                ++h.waiting;
                h.changed.notify_all();
                // An empty interface, as LetAllGo leaves it, releases every waiter whatever its
                // turn.
                h.changed.wait(lock, [&h, turn] { return h.interface.empty() || turn < h.letGo; });
                --h.waiting;
                ++h.gone;
                h.changed.notify_all();
            }
        }
    }
    return next(p);
}

namespace heldactivation {

void Hold(const std::string& interface)
{
    std::lock_guard<std::mutex> lock(holds().lock);
    holds().interface = interface;
}

int Waiting()
{
    std::lock_guard<std::mutex> lock(holds().lock);
    return holds().waiting;
}

bool WaitForWaiting(int count)
{
    Holds& h = holds();
    std::unique_lock<std::mutex> lock(h.lock);
    return h.changed.wait_for(lock, std::chrono::seconds(30), [&h, count] { return h.waiting >= count; });
}

void LetOneGo()
{
    std::lock_guard<std::mutex> lock(holds().lock);
    ++holds().letGo;
    holds().changed.notify_all();
}

void LetAllGo()
{
    std::lock_guard<std::mutex> lock(holds().lock);
    holds().interface.clear();
    holds().changed.notify_all();
}

} // namespace heldactivation
