// Reads and recognises every packet of a capture file and judges it with a
// filter document (default: the benchmarks' ten-rule set).
// Usage: bench_filter FILE [FILTERS.xml]
#include "cli_common.h"

#include "bvpfl.h"
#include "traffic_mix.h"

#include <fstream>
#include <sstream>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FILE [FILTERS.xml]\n", argv[0]);
        return 2;
    }
    std::string text = benchmix::kTenRuleFilters;
    if (argc == 3) {
        std::ifstream in(argv[2], std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    CBVPacketFilters filters;
    if (!filters.Import(bvtext::FromUtf8(text).c_str(), 0)) {
        std::fprintf(stderr, "the filter document does not import\n");
        return 1;
    }
    CPFEFileEngine* engine = benchcli::Engine();
    CPFEFile* file = benchcli::OpenForReading(engine, argv[1]);
    unsigned long long count = 0, passed = 0;
    BV_PACKET* packet = nullptr;
    while (file->ReadPacket(&packet, 1) == BV_OK) {
        ++count;
        passed += filters.IsMatch(packet) ? 1 : 0;
    }
    file->Close();
    file->Release();
    engine->Release();
    std::printf("%llu packets, %llu passed\n", count, passed);
    return 0;
}
