// Reads every packet of a capture file and counts them.
// Usage: bench_read FILE
#include "cli_common.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    CPFEFileEngine* engine = benchcli::Engine();
    CPFEFile* file = benchcli::OpenForReading(engine, argv[1]);
    unsigned long long count = 0;
    BV_PACKET* packet = nullptr;
    while (file->ReadPacket(&packet, 0) == BV_OK)
        ++count;
    file->Close();
    file->Release();
    engine->Release();
    std::printf("%llu packets\n", count);
    return 0;
}
