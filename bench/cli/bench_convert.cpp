// Converts a capture file into the format of KEY.
// Usage: bench_convert IN OUT KEY
#include "cli_common.h"

// Reads packets from IN until ReadPacket stops returning BV_OK and writes each to OUT, created in
// KEY's format. The first refused write exits with status 1 and names that packet's one-based
// number; otherwise the count is printed and OUT's Close result sets the exit status.
int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IN OUT KEY\n", argv[0]);
        return 2;
    }
    CPFEFileEngine* engine = benchcli::Engine();
    CPFEFile* in = benchcli::OpenForReading(engine, argv[1]);
    CPFEFile* out = benchcli::Create(engine, argv[2], argv[3]);
    unsigned long long count = 0;
    BV_PACKET* packet = nullptr;
    while (in->ReadPacket(&packet, 0) == BV_OK) {
        if (out->WritePacket(packet, PFE_NO_LIMIT) != BV_OK) {
            std::fprintf(stderr, "write failed at packet %llu\n", count + 1);
            return 1;
        }
        ++count;
    }
    const bool closed = out->Close() == BV_OK;
    out->Release();
    in->Close();
    in->Release();
    engine->Release();
    std::printf("%llu packets\n", count);
    return closed ? 0 : 1;
}
