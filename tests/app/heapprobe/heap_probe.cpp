// Preloaded into the program: at the first thread the program makes (its
// start's first step is done by then), a thread of the probe's own takes a
// big block and many small ones and frees them, as a run's threads do; the
// probe writes how much more the C library then keeps for its arenas to the
// file named by TORVA_HEAP_PROBE and ends the program. With TORVA_HEAP_PROBE_CROWD
// set, a crowd of threads that live together instead, as the adapter
// list's openings and receive threads do, each taking a block; the probe
// then writes how many arenas the C library has.
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

void touchAndFree(size_t blockSize, size_t count)
{
    void* blocks[64] = {};
    for (size_t i = 0; i < count && i < 64; ++i) {
        blocks[i] = std::malloc(blockSize);
        if (blocks[i])
            std::memset(blocks[i], 1, blockSize);
    }
    for (size_t i = 0; i < count && i < 64; ++i)
        std::free(blocks[i]);
}

void* runLikeARun(void*)
{
    touchAndFree(8 * kMiB, 1);
    touchAndFree(64 * kKiB, 64);
    return nullptr;
}

void* takeABlockTogether(void* barrier)
{
    // Volatile: a block that nothing reads is not taken at all.
    void* volatile block = std::malloc(4 * kKiB);
    if (block)
        std::memset(block, 1, 4 * kKiB);
    pthread_barrier_wait(static_cast<pthread_barrier_t*>(barrier));
    std::free(block);
    return nullptr;
}

// The arenas, as the C library describes them: one "<heap nr=" each.
size_t arenaCount()
{
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    if (!stream)
        return 0;
    malloc_info(0, stream);
    std::fclose(stream);
    size_t count = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at)
        ++count;
    std::free(text);
    return count;
}

size_t arenasAfterACrowd(CreateThread create)
{
    constexpr unsigned kCrowd = 100;
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, nullptr, kCrowd);
    pthread_t crowd[kCrowd];
    for (pthread_t& each : crowd) {
        if (create(&each, nullptr, takeABlockTogether, &barrier) != 0)
            return 0;
    }
    for (pthread_t each : crowd)
        pthread_join(each, nullptr);
    return arenaCount();
}

} // namespace

// Exported despite the build's hidden default: it stands in for the C
// library's.
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                                     const pthread_attr_t* attributes,
                                                                     void* (*run)(void*), void* argument)
{
    static const auto create = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    const char* report = std::getenv("TORVA_HEAP_PROBE");
    if (!report)
        return create(thread, attributes, run, argument);
    size_t found = 0;
    if (std::getenv("TORVA_HEAP_PROBE_CROWD")) {
        found = arenasAfterACrowd(create);
    } else {
        const size_t before = mallinfo2().arena;
        pthread_t probe;
        if (create(&probe, nullptr, runLikeARun, nullptr) == 0)
            pthread_join(probe, nullptr);
        const size_t after = mallinfo2().arena;
        found = after > before ? after - before : 0;
    }
    if (FILE* file = std::fopen(report, "w")) {
        std::fprintf(file, "%zu\n", found);
        std::fclose(file);
    }
    _exit(0);
}
