// Reads and recognises every packet of a capture file and writes those of
// TCP port 80 (on any VLAN) as pcap to OUT (default /dev/null).
// Usage: bench_recognise FILE [OUT]
#include "cli_common.h"

namespace {

constexpr uint16_t kTcp = 600;

bool IsTcpPort80(const BV_PACKET* packet)
{
    const BV_PACKET_LAYER* tcp = packet->FindLayerItem(kTcp);
    if (!tcp || tcp->offset + 4u > packet->capturedLength)
        return false;
    const unsigned char* p = packet->GetData() + tcp->offset;
    return (p[0] << 8 | p[1]) == 80 || (p[2] << 8 | p[3]) == 80;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FILE [OUT]\n", argv[0]);
        return 2;
    }
    CPFEFileEngine* engine = benchcli::Engine();
    CPFEFile* in = benchcli::OpenForReading(engine, argv[1]);
    CPFEFile* out = benchcli::Create(engine, argc == 3 ? argv[2] : "/dev/null", "Libpcap/cap");
    unsigned long long count = 0, matched = 0;
    BV_PACKET* packet = nullptr;
    while (in->ReadPacket(&packet, 1) == BV_OK) {
        ++count;
        if (IsTcpPort80(packet)) {
            ++matched;
            if (out->WritePacket(packet, PFE_NO_LIMIT) != BV_OK) {
                std::fprintf(stderr, "write failed\n");
                return 1;
            }
        }
    }
    const bool closed = out->Close() == BV_OK;
    out->Release();
    in->Close();
    in->Release();
    engine->Release();
    std::printf("%llu packets, %llu of tcp port 80\n", count, matched);
    return closed ? 0 : 1;
}
