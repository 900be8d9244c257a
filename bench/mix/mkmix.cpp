// Writes the benchmark traffic as a pcap file, and tells its make-up.
// Usage: bench_mkmix FILE [packets] [seed]
#include "traffic_mix.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [packets] [seed]\n", argv[0]);
        return 2;
    }
    const size_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : benchmix::kDefaultSeed;
    if (!benchmix::WritePcap(argv[1], count, seed)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
